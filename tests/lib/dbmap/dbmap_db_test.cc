#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/dbmap/dbmap.h"
#include "lib/dbmap/insert.h"
#include "tests/support/pg_fixture.h"

namespace demo {

using skyvane::Status;
using skyvane::dbmap::SqlExecutor;

struct Entry {
  int64_t id = 0;
  skyvane::record::Time timestamp;
  std::string message;
  std::string serverId;
};
SKYVANE_RECORD(Entry, SKYVANE_FIELD(Entry, id, "id,primarykey,autoincrement", "id"),
               SKYVANE_FIELD(Entry, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(Entry, message, "message", "message"),
               SKYVANE_FIELD(Entry, serverId, "server_id", "serverId"));

struct Token {
  std::string token;
  std::optional<std::string> deviceName;
};
SKYVANE_RECORD(Token, SKYVANE_FIELD(Token, token, "token,primarykey", "token"),
               SKYVANE_FIELD(Token, deviceName, "device_name,default:''", "deviceName"));

struct Host {
  std::string machineId;
  std::string hostname;
  int64_t ram = 0;
  std::optional<int64_t> relayClientId;
};
SKYVANE_RECORD(Host, SKYVANE_FIELD(Host, machineId, "machine_id,primarykey", "machineId"),
               SKYVANE_FIELD(Host, hostname, "hostname", "hostname"),
               SKYVANE_FIELD(Host, ram, "ram", "ram"),
               SKYVANE_FIELD(Host, relayClientId, "relay_client_id", "relayClientId"));

// Keeps its structured part in a byte column, like records whose hooks encode their contents.
struct Hooked {
  std::string id;
  std::vector<std::string> parts;
  std::vector<uint8_t> stored;
  std::vector<std::string> calls;
  Status PreInsert(SqlExecutor&) { return encode("PreInsert"); }
  Status PostInsert(SqlExecutor&) { return note("PostInsert"); }
  Status PreUpdate(SqlExecutor&) { return encode("PreUpdate"); }
  Status PostUpdate(SqlExecutor&) { return note("PostUpdate"); }
  Status PreDelete(SqlExecutor&) { return note("PreDelete"); }
  Status PostDelete(SqlExecutor&) { return note("PostDelete"); }
  Status PostGet(SqlExecutor& ex) {
    // The executor runs statements of its own, inside the same transaction if there is one.
    if (!ex.SelectInt("select 1")) return skyvane::Fail("executor unusable");
    parts.clear();
    std::string cur;
    for (auto c : stored) {
      if (c == ';') {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(static_cast<char>(c));
      }
    }
    if (cur == "broken") return skyvane::Fail("cannot decode parts");
    return note("PostGet");
  }

 private:
  Status note(const char* hook) {
    calls.push_back(hook);
    return {};
  }
  Status encode(const char* hook) {
    stored.clear();
    for (const auto& p : parts) {
      stored.insert(stored.end(), p.begin(), p.end());
      stored.push_back(';');
    }
    return note(hook);
  }
};
SKYVANE_RECORD(Hooked, SKYVANE_FIELD(Hooked, id, "id,primarykey", ""),
               SKYVANE_FIELD(Hooked, parts, "-", ""), SKYVANE_FIELD(Hooked, stored, "stored", ""),
               SKYVANE_FIELD(Hooked, calls, "-", ""));

// Not registered: read only through queries.
struct Count {
  std::string serverId;
  int64_t n = 0;
};
SKYVANE_RECORD(Count, SKYVANE_FIELD(Count, serverId, "server_id", ""),
               SKYVANE_FIELD(Count, n, "n", ""));

}  // namespace demo

namespace skyvane::dbmap {
namespace {

using demo::Entry;
using demo::Host;

class MapperTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    auto pool = pg::Pool::Create(Url());
    ASSERT_TRUE(pool);
    map_ = std::make_shared<DbMap>(*pool);
    ASSERT_TRUE(map_->AddTableWithName<Entry>("log_entries"));
    ASSERT_TRUE(map_->AddTableWithName<demo::Token>("navari_token"));
    ASSERT_TRUE(map_->AddTableWithName<Host>("servers"));
    ASSERT_TRUE(map_->AddTableWithName<demo::Hooked>("hooked"));
    ASSERT_TRUE(map_->CreateTables(true));
  }
  std::shared_ptr<DbMap> map_;
};

TEST_F(MapperTest, CreatingTablesTwiceChangesNothing) {
  EXPECT_TRUE(map_->CreateTables(true));
  EXPECT_FALSE(map_->CreateTables(false));
}

TEST_F(MapperTest, InsertByValueLeavesTheCallersKeyAlone) {
  Entry e{0, record::ZeroTime + std::chrono::hours(24 * 800000), "started", "m1"};
  ASSERT_TRUE(InsertTx(*map_, e));
  EXPECT_EQ(e.id, 0);
  ASSERT_TRUE(InsertTx(*map_, &e));
  EXPECT_EQ(e.id, 2);

  auto rows = map_->Select<Entry>("select * from log_entries order by id");
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, 1);
  EXPECT_EQ((*rows)[0].timestamp, e.timestamp);
  EXPECT_EQ((*rows)[1].message, "started");
}

TEST_F(MapperTest, ADefaultLiteralReplacesTheFieldOnInsert) {
  ASSERT_TRUE(InsertTx(*map_, demo::Token{"tok", "Pixel"}));
  auto got = map_->Get<demo::Token>("tok");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->deviceName, "");
  // Updates do send the field.
  demo::Token t{"tok", "Pixel"};
  EXPECT_EQ(map_->Update(t), 1);
  EXPECT_EQ((*map_->Get<demo::Token>("tok"))->deviceName, "Pixel");
}

TEST_F(MapperTest, GetUpdateAndDeleteByKey) {
  Host h{"m1", "alpha", 1024, std::nullopt};
  ASSERT_TRUE(InsertTx(*map_, h));
  auto missing = map_->Get<Host>("nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  Host nobody{"nope", "x", 1, 5};
  EXPECT_EQ(map_->Update(nobody), 0);
  h.relayClientId = 7;
  EXPECT_EQ(map_->Update(h), 1);
  auto got = map_->Get<Host>("m1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->relayClientId, 7);
  EXPECT_EQ((*got)->ram, 1024);
  EXPECT_EQ(map_->Delete(h), 1);
  EXPECT_EQ(map_->Delete(h), 0);
}

TEST_F(MapperTest, SelectMatchesColumnsIgnoringCaseAndNamesMissingOnes) {
  ASSERT_TRUE(InsertTx(*map_, Host{"m1", "alpha", 1, std::nullopt}));
  auto upper = map_->Select<Host>(
      "select machine_id as \"MACHINE_ID\", hostname as \"HostName\" "
      "from servers");
  ASSERT_TRUE(upper) << upper.error().Text();
  ASSERT_EQ(upper->size(), 1u);
  EXPECT_EQ((*upper)[0].machineId, "m1");
  EXPECT_EQ((*upper)[0].hostname, "alpha");

  auto extra = map_->Select<Host>("select *, 1 as foo, 2 as bar from servers");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().Text(), "no fields [foo bar] in type Host");
}

TEST_F(MapperTest, ANullInANonOptionalFieldIsAnError) {
  ASSERT_TRUE(map_->Exec("insert into servers (machine_id, hostname) values ($1, NULL)", "m1"));
  auto rows = map_->Select<Host>("select machine_id, relay_client_id from servers");
  ASSERT_TRUE(rows) << rows.error().Text();
  EXPECT_EQ((*rows)[0].relayClientId, std::nullopt);

  auto bad = map_->Select<Host>("select machine_id, hostname from servers");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "cannot read column \"hostname\" into field hostname of Host: converting NULL to "
            "string is unsupported");
}

TEST_F(MapperTest, QueriesIntoUnregisteredRecordsAndSingleValues) {
  for (const char* id : {"a", "a", "b"}) ASSERT_TRUE(InsertTx(*map_, Entry{0, {}, "x", id}));
  auto counts = map_->Select<demo::Count>(
      "select server_id, count(*) as n from log_entries group by server_id order by server_id");
  ASSERT_TRUE(counts) << counts.error().Text();
  ASSERT_EQ(counts->size(), 2u);
  EXPECT_EQ((*counts)[0].n, 2);

  EXPECT_EQ(map_->SelectInt("select count(*) from log_entries where server_id = $1", "a"), 2);
  EXPECT_EQ(map_->SelectInt("select id from log_entries where false"), 0);

  auto one = map_->SelectOne<Entry>("select * from log_entries where server_id = $1", "b");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->serverId, "b");
  auto none = map_->SelectOne<Entry>("select * from log_entries where server_id = $1", "z");
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNoRows(none.error()));
  auto many = map_->SelectOne<Entry>("select * from log_entries where server_id = $1", "a");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Text(),
            "multiple rows returned for: select * from log_entries where server_id = $1 - [a]");
}

TEST_F(MapperTest, HooksRunAroundEachOperation) {
  demo::Hooked h{"h1", {"web", "db"}, {}, {}};
  ASSERT_TRUE(map_->Insert(h));
  h.parts = {"web"};
  ASSERT_EQ(map_->Update(h), 1);
  EXPECT_EQ(h.calls,
            (std::vector<std::string>{"PreInsert", "PostInsert", "PreUpdate", "PostUpdate"}));

  auto got = map_->Get<demo::Hooked>("h1");
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().Text());
  EXPECT_EQ((*got)->parts, (std::vector<std::string>{"web"}));
  EXPECT_EQ((*got)->calls, (std::vector<std::string>{"PostGet"}));

  ASSERT_EQ(map_->Delete(**got), 1);
  EXPECT_EQ((*got)->calls, (std::vector<std::string>{"PostGet", "PreDelete", "PostDelete"}));
}

TEST_F(MapperTest, APostGetFailureEndsTheSelect) {
  ASSERT_TRUE(map_->Exec("insert into hooked values ($1, $2)", "h",
                         pg::Bytes{'b', 'r', 'o', 'k', 'e', 'n'}));
  auto rows = map_->Select<demo::Hooked>("select * from hooked");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Text(), "cannot decode parts");
}

TEST_F(MapperTest, TransactionsRollBackUnlessCommitted) {
  {
    auto tx = map_->Begin();
    ASSERT_TRUE(tx);
    Entry e{0, {}, "in tx", "m"};
    ASSERT_TRUE(InsertTx(*tx, &e, Entry{0, {}, "second", "m"}));
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(tx->SelectInt("select count(*) from log_entries"), 2);
  }
  EXPECT_EQ(map_->SelectInt("select count(*) from log_entries"), 0);

  auto tx = map_->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(InsertTx(*tx, Entry{0, {}, "kept", "m"}));
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(map_->SelectInt("select count(*) from log_entries"), 1);
}

TEST_F(MapperTest, InsertingAListStopsAtTheFirstFailure) {
  Host a{"a", "", 0, {}}, dup{"a", "", 0, {}}, c{"c", "", 0, {}};
  EXPECT_FALSE(InsertTx(*map_, a, dup, c));
  EXPECT_EQ(map_->SelectInt("select count(*) from servers"), 1);
  EXPECT_FALSE(InsertTx(*map_, demo::Count{}));  // not registered
}

TEST_F(MapperTest, ExecRunsSeveralStatementsWithoutArguments) {
  auto r = map_->Exec(
      "insert into servers (machine_id) values ('x'); "
      "insert into servers (machine_id) values ('y')");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(map_->SelectInt("select count(*) from servers"), 2);
  auto upd = map_->Exec("update servers set ram = $1", 5);
  ASSERT_TRUE(upd);
  EXPECT_EQ(upd->RowsAffected(), 2);
}

}  // namespace
}  // namespace skyvane::dbmap
