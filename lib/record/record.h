#pragma once

// One description per record type drives its SQL columns, its statements, row scanning and its
// JSON form. A field carries the record's member, the field name, and two tags in the familiar
// "name,option,option" form: the database tag (column name and mapper options, "-" to skip) and
// the JSON tag (key and "omitempty", "-" to skip).
//
//   struct Alert { int64_t id; std::string serverId; };
//   SKYVANE_RECORD(Alert,
//     SKYVANE_FIELD(Alert, id, "id,primarykey,autoincrement", "id"),
//     SKYVANE_FIELD(Alert, serverId, "server_id", "serverId"));

#include <chrono>
#include <string_view>
#include <tuple>
#include <utility>

namespace skyvane::record {

// Times are kept at microsecond precision, which is what PostgreSQL stores.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// The zero time, 0001-01-01T00:00:00Z: the value of a time that was never set.
inline constexpr Time ZeroTime{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}.time_since_epoch()};

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;
  std::string_view name;  // the member's name, used where a tag gives no name
  M T::*member;
  std::string_view db;    // database tag
  std::string_view json;  // JSON tag
};

// Found by argument-dependent lookup, so a record is described in its own namespace.
template <class T>
concept Described = requires(const T* p) {
  SkyvaneRecordFields(p);
  SkyvaneRecordName(p);
};

// Calls f(field) for every field of T, in declaration order.
template <Described T, class F>
constexpr void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); },
             SkyvaneRecordFields(static_cast<const T*>(nullptr)));
}

template <Described T>
constexpr std::string_view RecordName() {
  return SkyvaneRecordName(static_cast<const T*>(nullptr));
}

}  // namespace skyvane::record

#define SKYVANE_FIELD(T, member, dbTag, jsonTag) \
  ::skyvane::record::Field<T, decltype(T::member)> { #member, &T::member, dbTag, jsonTag }

// Use in the namespace of T, after its definition.
#define SKYVANE_RECORD(T, ...)                                                        \
  [[maybe_unused]] constexpr std::string_view SkyvaneRecordName(const T*) { return #T; } \
  [[maybe_unused]] constexpr auto SkyvaneRecordFields(const T*) { return std::make_tuple(__VA_ARGS__); }
