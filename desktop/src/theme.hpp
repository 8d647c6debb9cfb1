// The title-bar colours of the main window: a dark green header bar with light text.
#pragma once

namespace quillmere::desktop {

class Shell;

// Applies the colours to the main window's header bar; problems are logged, never fatal.
void apply_title_bar_colors(Shell& shell);

}  // namespace quillmere::desktop
