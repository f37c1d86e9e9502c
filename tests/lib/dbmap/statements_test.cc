#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/dbmap/dbmap.h"

namespace demo {

enum class Phase : int { Idle = 0, Busy = 1 };

struct AllTypes {
  int32_t id = 0;
  bool flag = false;
  int small = 0;
  Phase phase = Phase::Idle;
  int64_t big = 0;
  uint64_t ubig = 0;
  float ratio = 0;
  double precise = 0;
  std::vector<uint8_t> blob;
  skyvane::record::Time at;
  std::string name;
  std::string code;
  std::optional<bool> maybeFlag;
  std::optional<int64_t> maybeBig;
  std::optional<double> maybeDouble;
  std::optional<skyvane::record::Time> maybeAt;
  std::string cache;
};
SKYVANE_RECORD(AllTypes, SKYVANE_FIELD(AllTypes, id, "id, primarykey, autoincrement", "id"),
               SKYVANE_FIELD(AllTypes, flag, "flag,notnull", ""),
               SKYVANE_FIELD(AllTypes, small, "", ""), SKYVANE_FIELD(AllTypes, phase, "phase", ""),
               SKYVANE_FIELD(AllTypes, big, "big", ""), SKYVANE_FIELD(AllTypes, ubig, "ubig", ""),
               SKYVANE_FIELD(AllTypes, ratio, "ratio", ""),
               SKYVANE_FIELD(AllTypes, precise, "precise", ""),
               SKYVANE_FIELD(AllTypes, blob, "blob", ""), SKYVANE_FIELD(AllTypes, at, "at", ""),
               SKYVANE_FIELD(AllTypes, name, "name,unique", ""),
               SKYVANE_FIELD(AllTypes, code, "code,size:12,default:'x'", ""),
               SKYVANE_FIELD(AllTypes, maybeFlag, "maybe_flag", ""),
               SKYVANE_FIELD(AllTypes, maybeBig, "maybe_big", ""),
               SKYVANE_FIELD(AllTypes, maybeDouble, "maybe_double", ""),
               SKYVANE_FIELD(AllTypes, maybeAt, "maybe_at", ""),
               SKYVANE_FIELD(AllTypes, cache, "-", ""));

struct Pair {
  std::string a;
  int64_t b = 0;
  int64_t serial = 0;
  std::string note;
};
SKYVANE_RECORD(Pair, SKYVANE_FIELD(Pair, a, "a,primarykey", ""),
               SKYVANE_FIELD(Pair, b, "b,primarykey", ""),
               SKYVANE_FIELD(Pair, serial, "serial,autoincrement", ""),
               SKYVANE_FIELD(Pair, note, "note", ""));

struct Audit {
  std::string by;
  skyvane::record::Time at;
};
SKYVANE_RECORD(Audit, SKYVANE_FIELD(Audit, by, "audit_by", ""),
               SKYVANE_FIELD(Audit, at, "audit_at", ""));

struct Embeds {
  std::string id;
  Audit audit;
  std::string after;
};
SKYVANE_RECORD(Embeds, SKYVANE_FIELD(Embeds, id, "id,primarykey", ""),
               SKYVANE_FIELD(Embeds, audit, "", ""), SKYVANE_FIELD(Embeds, after, "after", ""));

struct MissingSize {
  std::string s;
};
SKYVANE_RECORD(MissingSize, SKYVANE_FIELD(MissingSize, s, "s,size", ""));
struct MissingDefault {
  std::string s;
};
SKYVANE_RECORD(MissingDefault, SKYVANE_FIELD(MissingDefault, s, "s, default", ""));
struct ValuedKey {
  std::string s;
};
SKYVANE_RECORD(ValuedKey, SKYVANE_FIELD(ValuedKey, s, "s,primarykey:yes", ""));
struct UnknownOption {
  std::string s;
};
SKYVANE_RECORD(UnknownOption, SKYVANE_FIELD(UnknownOption, s, "s,indexed", ""));

}  // namespace demo

namespace skyvane::dbmap {
namespace {

// Registration needs no session: a pool connects lazily.
std::shared_ptr<pg::Pool> idlePool() { return *pg::Pool::Create("host=127.0.0.1 port=1"); }

template <class T>
std::string registrationError() {
  DbMap map(idlePool());
  auto t = map.AddTableWithName<T>("t");
  return t ? "" : t.error().Text();
}

TEST(MapperRegistration, RejectsBadTagOptions) {
  EXPECT_EQ(registrationError<demo::MissingSize>(),
            "missing option value for option size on field s");
  EXPECT_EQ(registrationError<demo::MissingDefault>(),
            "missing option value for option default on field s");
  EXPECT_EQ(registrationError<demo::ValuedKey>(),
            "unexpected option value for option primarykey on field s");
  EXPECT_EQ(registrationError<demo::UnknownOption>(),
            "Unrecognized tag option for field s: indexed");
}

TEST(MapperRegistration, RejectsASecondRegistrationAndUnknownUniqueColumns) {
  DbMap map(idlePool());
  auto t = map.AddTableWithName<demo::Pair>("pairs");
  ASSERT_TRUE(t);
  EXPECT_FALSE(map.AddTableWithName<demo::Pair>("pairs_again"));
  EXPECT_FALSE((*t)->SetUniqueTogether({"a", "nope"}));
}

TEST(MapperStatements, FollowTheTypeRuleAndTheColumnOptions) {
  DbMap map(idlePool());
  auto t = map.AddTableWithName<demo::AllTypes>("all_types");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ((*t)->CreateTableSql(true),
            "create table if not exists \"all_types\" (\"id\" serial not null primary key, "
            "\"flag\" boolean not null, \"small\" integer, \"phase\" integer, \"big\" bigint, "
            "\"ubig\" bigint, \"ratio\" real, \"precise\" double precision, \"blob\" bytea, "
            "\"at\" timestamp with time zone, \"name\" text unique, \"code\" varchar(12), "
            "\"maybe_flag\" boolean, \"maybe_big\" bigint, \"maybe_double\" double precision, "
            "\"maybe_at\" timestamp with time zone) ;");
  EXPECT_EQ((*t)->InsertSql(),
            "insert into \"all_types\" (\"id\",\"flag\",\"small\",\"phase\",\"big\",\"ubig\","
            "\"ratio\",\"precise\",\"blob\",\"at\",\"name\",\"code\",\"maybe_flag\",\"maybe_big\","
            "\"maybe_double\",\"maybe_at\") values "
            "(default,$1,$2,$3,$4,$5,$6,$7,$8,$9,$10,'x',$11,$12,$13,$14) returning \"id\";");
  const demo::AllTypes empty;
  EXPECT_EQ((*t)->InsertParams(&empty).size(), 14u);
}

TEST(MapperStatements, CompositeKeysAndUniqueLists) {
  DbMap map(idlePool());
  auto t = map.AddTableWithName<demo::Pair>("pairs");
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->SetUniqueTogether({"note", "a"}));
  EXPECT_EQ((*t)->CreateTableSql(false),
            "create table \"pairs\" (\"a\" text not null, \"b\" bigint not null, \"serial\" "
            "bigserial, \"note\" text, primary key (\"a\", \"b\"), unique (\"note\", \"a\")) ;");
  EXPECT_EQ((*t)->UpdateSql(),
            "update \"pairs\" set \"a\"=$1, \"b\"=$2, \"note\"=$3 where \"a\"=$4 and \"b\"=$5;");
  EXPECT_EQ((*t)->GetSql(),
            "select \"a\",\"b\",\"serial\",\"note\" from \"pairs\" where \"a\"=$1 and \"b\"=$2;");
  EXPECT_EQ((*t)->DeleteSql(), "delete from \"pairs\" where \"a\"=$1 and \"b\"=$2;");
  demo::Pair p{"k", 2, 9, "n"};
  EXPECT_EQ((*t)->UpdateParams(&p), (pg::Params{"k", "2", "n", "k", "2"}));
}

TEST(MapperStatements, AnEmbeddedRecordContributesItsColumnsInPlace) {
  DbMap map(idlePool());
  auto t = map.AddTableWithName<demo::Embeds>("embeds");
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->CreateTableSql(true),
            "create table if not exists \"embeds\" (\"id\" text not null primary key, \"audit_by\" "
            "text, \"audit_at\" timestamp with time zone, \"after\" text) ;");
  demo::Embeds e{"i", {"me", record::ZeroTime}, "z"};
  EXPECT_EQ((*t)->InsertParams(&e), (pg::Params{"i", "me", "0001-01-01 00:00:00.000000+00", "z"}));
}

}  // namespace
}  // namespace skyvane::dbmap
