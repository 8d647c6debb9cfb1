# quillmere_module(<name> [PUBLIC <dep>...] [PRIVATE <dep>...])
#
# Builds src/<name>/ (or the single file pair src/<name>.cpp/.hpp) into the static library
# quillmere_<name> and adds it to quillmere_core. A <dep> is another module's name or any
# CMake target (a third-party library): PUBLIC for what this module's headers include,
# PRIVATE for what only its .cpp files include.
#
# The layers are enforced by the compiler: a module sees the headers of itself and of its
# dependencies only (each module's headers reach the compiler through an include root of
# their own), and a dependency must be declared before the module that uses it. An include
# that runs upward, or into a module not listed, fails to build.
set(QUILLMERE_MODULE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/module_include)

function(quillmere_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  set(source ${CMAKE_SOURCE_DIR}/src/${name})
  set(root ${QUILLMERE_MODULE_INCLUDE_ROOT}/${name})
  file(MAKE_DIRECTORY ${root})
  if(IS_DIRECTORY ${source})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source}/*.cpp)
    file(CREATE_LINK ${source} ${root}/${name} SYMBOLIC)
  elseif(EXISTS ${source}.hpp)
    set(sources)
    if(EXISTS ${source}.cpp)
      set(sources ${source}.cpp)
    endif()
    file(CREATE_LINK ${source}.hpp ${root}/${name}.hpp SYMBOLIC)
  else()
    message(FATAL_ERROR "quillmere_module(${name}): neither src/${name}/ nor src/${name}.hpp exists")
  endif()

  set(target quillmere_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(public PUBLIC)
    target_compile_options(${target} PRIVATE ${QUILLMERE_WARNINGS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${target} INTERFACE)
    set(public INTERFACE)
  endif()
  target_include_directories(${target} ${public} ${root})

  get_property(known GLOBAL PROPERTY QUILLMERE_MODULES)
  foreach(scope PUBLIC PRIVATE)
    foreach(dep IN LISTS arg_${scope})
      if(TARGET ${dep} AND NOT dep IN_LIST known)
        set(dep_target ${dep})
      elseif(dep IN_LIST known)
        set(dep_target quillmere_${dep})
      else()
        message(FATAL_ERROR "quillmere_module(${name}) uses '${dep}', which is neither a module "
                            "declared above it nor a target")
      endif()
      if(sources)
        target_link_libraries(${target} ${scope} ${dep_target})
      else()
        target_link_libraries(${target} INTERFACE ${dep_target})
      endif()
    endforeach()
  endforeach()

  set_property(GLOBAL APPEND PROPERTY QUILLMERE_MODULES ${name})
  target_link_libraries(quillmere_core INTERFACE ${target})
endfunction()
