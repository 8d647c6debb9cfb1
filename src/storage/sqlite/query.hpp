// Running parameterised statements on a connection or on the pool: execute, fetch rows
// through a reader, count, and run a body inside one write or read transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/statement.hpp"

namespace quillmere::storage::sqlite {

// What a row reader (a callable taking `const Row&` and returning Result<T>) yields.
template <class Read>
using RowValue = typename std::invoke_result_t<Read&, const Row&>::value_type;

template <class... Args>
Result<Statement> prepare_bound(Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return fail(bound.error());
  return statement;
}

// Appends `count` placeholders "?, ?, ..." for an IN list: the only SQL text built at run time.
inline void append_placeholders(std::string& sql, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
}

// Binds `texts` to the parameters `first`, `first` + 1, ... in order.
inline Result<void> bind_texts(Statement& statement, int first,
                               std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    if (auto bound = statement.bind(first++, text); !bound) return bound;
  }
  return {};
}

// Reads every remaining row; the first row that fails fails the whole read.
template <class Read>
Result<std::vector<RowValue<Read>>> collect_rows(Statement& statement, Read&& read) {
  std::vector<RowValue<Read>> rows;
  while (true) {
    auto more = statement.step();
    if (!more) return fail(more.error());
    if (!*more) return rows;
    auto value = read(statement.row());
    if (!value) return fail(value.error());
    rows.push_back(std::move(*value));
  }
}

template <class Read>
Result<std::optional<RowValue<Read>>> first_row(Statement& statement, Read&& read) {
  auto more = statement.step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<RowValue<Read>>{};
  auto value = read(statement.row());
  if (!value) return fail(value.error());
  return std::optional<RowValue<Read>>(std::move(*value));
}

// Runs `body(connection)` on a connection borrowed for its duration.
template <class Body>
auto with_connection(const DbPool& pool, Body&& body) -> std::invoke_result_t<Body&, Connection&> {
  auto connection = pool.acquire();
  if (!connection) return fail(connection.error());
  return body(**connection);
}

// Runs the statement to completion; returns the number of rows it changed.
template <class... Args>
Result<std::uint64_t> execute(Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return fail(statement.error());
  return statement->run();
}

template <class Read, class... Args>
Result<std::vector<RowValue<Read>>> fetch_all(Connection& connection, std::string_view sql,
                                              Read&& read, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return fail(statement.error());
  return collect_rows(*statement, read);
}

template <class Read, class... Args>
Result<std::optional<RowValue<Read>>> fetch_optional(Connection& connection, std::string_view sql,
                                                     Read&& read, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return fail(statement.error());
  return first_row(*statement, read);
}

// The integer in the first column of the first row (a COUNT(*) query).
template <class... Args>
Result<std::int64_t> fetch_count(Connection& connection, std::string_view sql,
                                 const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return fail(statement.error());
  auto count = first_row(*statement, [](const Row& row) { return row.int64_at(0); });
  if (!count) return fail(count.error());
  if (!*count) return fail(Error::storage("the count query returned no row"));
  return **count;
}

// PRAGMA data_version: changes whenever another connection commits.
inline Result<std::int64_t> data_version(Connection& connection) {
  return fetch_count(connection, "PRAGMA data_version");
}

// The same, each on a connection borrowed from the pool for the one statement.
template <class... Args>
Result<std::uint64_t> execute(const DbPool& pool, std::string_view sql, const Args&... args) {
  return with_connection(pool, [&](Connection& c) { return execute(c, sql, args...); });
}

template <class Read, class... Args>
Result<std::vector<RowValue<Read>>> fetch_all(const DbPool& pool, std::string_view sql, Read&& read,
                                              const Args&... args) {
  return with_connection(pool, [&](Connection& c) { return fetch_all(c, sql, read, args...); });
}

template <class Read, class... Args>
Result<std::optional<RowValue<Read>>> fetch_optional(const DbPool& pool, std::string_view sql,
                                                     Read&& read, const Args&... args) {
  return with_connection(pool,
                         [&](Connection& c) { return fetch_optional(c, sql, read, args...); });
}

template <class... Args>
Result<std::int64_t> fetch_count(const DbPool& pool, std::string_view sql, const Args&... args) {
  return with_connection(pool, [&](Connection& c) { return fetch_count(c, sql, args...); });
}

namespace detail {

// Opens a transaction with `begin`, runs `body(connection)` and commits when it succeeds; a
// failure of the body or of the commit rolls everything back. The body is called through
// std::invoke, so that a lambda annotated with the locks its caller holds (REQUIRES) is not
// checked here, where they are out of sight.
template <class Body>
auto run_transaction(Connection& connection, std::string_view begin, Body&& body)
    -> std::invoke_result_t<Body&, Connection&> {
  if (auto begun = connection.execute_script(begin); !begun) return fail(begun.error());
  auto result = std::invoke(body, connection);
  if (result) {
    if (auto committed = connection.execute_script("COMMIT"); !committed) {
      result = fail(committed.error());
    }
  }
  if (!result && connection.in_transaction()) (void)connection.execute_script("ROLLBACK");
  return result;
}

}  // namespace detail

// Runs `body(connection)` inside one write transaction. The transaction takes the write
// lock when it begins (waiting like any statement), so it never fails half-way because
// another process started writing first.
template <class Body>
auto in_transaction(Connection& connection, Body&& body)
    -> std::invoke_result_t<Body&, Connection&> {
  return detail::run_transaction(connection, "BEGIN IMMEDIATE", body);
}

// Runs `body(connection)` inside one read transaction: every statement of the body sees
// the same snapshot of the file, and no write lock is taken.
template <class Body>
auto in_read_transaction(Connection& connection, Body&& body)
    -> std::invoke_result_t<Body&, Connection&> {
  return detail::run_transaction(connection, "BEGIN", body);
}

}  // namespace quillmere::storage::sqlite
