#include "base/database/migrate_steps.h"

#include <array>

namespace skyvane::database {
namespace {

// A foreign key is recognised by its columns, not its name, so one that exists under another
// name is not added twice. Names are quoted with %I although the callers pass plain names.
constexpr std::string_view addForeignKeyFunction = R"sql(
do $outer$
begin
  create or replace function add_foreign_key_if_not_exists(
    from_table text, from_column text, to_table text, to_column text) returns void as $fn$
  begin
    if not exists (
      select 1
      from information_schema.table_constraints tc
      join information_schema.key_column_usage kcu
        on kcu.constraint_schema = tc.constraint_schema
       and kcu.constraint_name = tc.constraint_name
       and kcu.table_name = tc.table_name
      join information_schema.constraint_column_usage ccu
        on ccu.constraint_schema = tc.constraint_schema
       and ccu.constraint_name = tc.constraint_name
      where tc.constraint_type = 'FOREIGN KEY'
        and tc.table_schema = current_schema()
        and tc.table_name = from_table
        and kcu.column_name = from_column
        and ccu.table_name = to_table
        and ccu.column_name = to_column
    ) then
      execute format(
        'alter table %I add constraint %I foreign key (%I) references %I(%I) on delete cascade',
        from_table, from_table || '_' || to_table || '_fkey', from_column, to_table, to_column);
    end if;
  end;
  $fn$ language plpgsql;
exception
  when duplicate_function then null;
end
$outer$;
)sql";

constexpr std::string_view firstForeignKeys = R"sql(
select add_foreign_key_if_not_exists('packages', 'server_id', 'servers', 'machine_id');
select add_foreign_key_if_not_exists('cpus', 'server_id', 'servers', 'machine_id');
select add_foreign_key_if_not_exists('cpu_cores', 'cpu_id', 'cpus', 'id');
select add_foreign_key_if_not_exists('partitions', 'server_id', 'servers', 'machine_id');
select add_foreign_key_if_not_exists('operating_systems', 'server_id', 'servers', 'machine_id');
select add_foreign_key_if_not_exists('interfaces', 'server_id', 'servers', 'machine_id');
select add_foreign_key_if_not_exists('addresses', 'interface_id', 'interfaces', 'id');
select add_foreign_key_if_not_exists('log_entries', 'server_id', 'servers', 'machine_id');
select add_foreign_key_if_not_exists('ufw_rules', 'global_rule_id', 'global_ufw_rules', 'id');
select add_foreign_key_if_not_exists('data_point', 'server_id', 'servers', 'machine_id');
-- Once the points are partitioned by day (step 32) the readings refer to them day by day.
select add_foreign_key_if_not_exists('cpu_data_point', 'data_point_id', 'data_point', 'id')
where not exists (select from pg_partitioned_table where partrelid = 'data_point'::regclass);
select add_foreign_key_if_not_exists('disk_data_point', 'data_point_id', 'data_point', 'id')
where not exists (select from pg_partitioned_table where partrelid = 'data_point'::regclass);
)sql";

// Packages were once kept in one partition per server, made and dropped by triggers on the
// servers table; step 29 moves them into hash buckets, and these steps, which made the triggers,
// now take them away.
constexpr std::string_view createPartitionTrigger = R"sql(
drop trigger if exists trg_create_package_partition on servers;
drop function if exists create_package_partition_for_server();
)sql";

constexpr std::string_view dropPartitionTrigger = R"sql(
drop trigger if exists trg_delete_package_partition on servers;
drop function if exists drop_package_partition_for_server();
)sql";

constexpr std::string_view ruleUniqueness = R"sql(
alter table global_ufw_rules
  drop constraint if exists global_ufw_rules_to_from_action_protocol_key;
alter table global_ufw_rules
  add constraint global_ufw_rules_to_from_action_protocol_key
  unique ("to", "from", "action", "protocol");
alter table ufw_rules
  drop constraint if exists ufw_rules_to_from_action_protocol_server_id_key;
alter table ufw_rules
  add constraint ufw_rules_to_from_action_protocol_server_id_key
  unique ("to", "from", "action", "protocol", "server_id");
)sql";

constexpr std::string_view trigramIndexes = R"sql(
create extension if not exists pg_trgm;
create index if not exists packages_name_trgm_idx
  on packages using gist (name gist_trgm_ops(siglen=32));
create index if not exists packages_summary_trgm_idx
  on packages using gist (summary gist_trgm_ops(siglen=32));
)sql";

// The four package counters of every server, kept by each inventory replacement, so the server
// list reads one small table instead of counting every package partition. A database that
// predates the table has it filled once from the partitions, when it is created.
constexpr std::string_view packageCounters = R"sql(
do $outer$
begin
  if to_regclass('package_stats') is null then
    create table package_stats (
      server_id text not null,
      update_count bigint not null default 0,
      installed_count bigint not null default 0,
      auto_installed_count bigint not null default 0,
      available_count bigint not null default 0,
      constraint package_stats_pkey primary key (server_id),
      constraint package_stats_servers_fkey foreign key (server_id)
        references servers(machine_id) on delete cascade);
    insert into package_stats (server_id, update_count, installed_count, auto_installed_count,
                               available_count)
    select p.server_id,
      count(*) filter (where p.has_update),
      count(*) filter (where p.is_installed and not p.is_auto_installed),
      count(*) filter (where p.is_auto_installed),
      count(*) filter (where not p.is_installed and not p.is_auto_installed and not p.has_update)
    from packages p
    group by p.server_id;
  end if;
end
$outer$;
)sql";

// The package counters follow every write to the packages, whichever path it takes: statement
// triggers with transition tables add what the statement's rows add and take away what they
// take away, one counter update per server and statement, and forget which list the rows were
// merged from (`list_digest`, see ReplacePackages). A statement fires the triggers of the
// table it names only, so the partitioned table and each partition carry them. A truncate
// leaves the servers without packages at zero. Installed once; the counters are then counted
// afresh from the partitions, which also mends any drift from before.
constexpr std::string_view packageCounterTriggers = R"sql(
alter table package_stats add column if not exists list_digest text null;
create or replace function apply_package_counter_deltas() returns trigger as $fn$
declare
  added constant text := 'select server_id, has_update, is_installed, is_auto_installed, '
                         '1 as sign from new_packages';
  removed constant text := 'select server_id, has_update, is_installed, is_auto_installed, '
                           '-1 as sign from old_packages';
begin
  -- A server deleted in this statement has no counters left to keep.
  execute format($q$
    insert into package_stats as s (server_id, update_count, installed_count,
                                    auto_installed_count, available_count)
    select server_id,
      sum(sign * case when has_update then 1 else 0 end),
      sum(sign * case when is_installed and not is_auto_installed then 1 else 0 end),
      sum(sign * case when is_auto_installed then 1 else 0 end),
      sum(sign * case when not is_installed and not is_auto_installed and not has_update
                 then 1 else 0 end)
    from (%s) d
    where exists (select 1 from servers m where m.machine_id = d.server_id)
    group by server_id
    on conflict (server_id) do update set
      update_count = s.update_count + excluded.update_count,
      installed_count = s.installed_count + excluded.installed_count,
      auto_installed_count = s.auto_installed_count + excluded.auto_installed_count,
      available_count = s.available_count + excluded.available_count,
      list_digest = null
    $q$,
    case tg_op when 'INSERT' then added
               when 'DELETE' then removed
               else added || ' union all ' || removed end);
  return null;
end;
$fn$ language plpgsql;

create or replace function zero_package_counters() returns trigger as $fn$
begin
  update package_stats s set update_count = 0, installed_count = 0, auto_installed_count = 0,
                             available_count = 0
  where not exists (select 1 from packages p where p.server_id = s.server_id);
  return null;
end;
$fn$ language plpgsql;

-- Creates the four triggers on the table named `tab` unless it has them.
create or replace function add_package_counter_triggers(tab text) returns void as $fn$
begin
  if exists (select 1 from pg_trigger
             where tgrelid = format('%I', tab)::regclass
               and tgname = 'trg_package_counters_insert') then
    return;
  end if;
  execute format('create trigger trg_package_counters_insert after insert on %I '
                 'referencing new table as new_packages for each statement '
                 'execute function apply_package_counter_deltas()', tab);
  execute format('create trigger trg_package_counters_update after update on %I '
                 'referencing old table as old_packages new table as new_packages '
                 'for each statement execute function apply_package_counter_deltas()', tab);
  execute format('create trigger trg_package_counters_delete after delete on %I '
                 'referencing old table as old_packages for each statement '
                 'execute function apply_package_counter_deltas()', tab);
  execute format('create trigger trg_package_counters_truncate after truncate on %I '
                 'for each statement execute function zero_package_counters()', tab);
end;
$fn$ language plpgsql;

do $outer$
declare
  installed boolean := exists (select 1 from pg_trigger
                               where tgrelid = 'packages'::regclass
                                 and tgname = 'trg_package_counters_insert');
  part text;
begin
  perform add_package_counter_triggers('packages');
  for part in select c.relname from pg_inherits i join pg_class c on c.oid = i.inhrelid
              where i.inhparent = 'packages'::regclass loop
    perform add_package_counter_triggers(part);
  end loop;
  if not installed then
    insert into package_stats as s (server_id, update_count, installed_count,
                                    auto_installed_count, available_count)
    select m.machine_id,
      count(p.name) filter (where p.has_update),
      count(p.name) filter (where p.is_installed and not p.is_auto_installed),
      count(p.name) filter (where p.is_auto_installed),
      count(p.name) filter (where not p.is_installed and not p.is_auto_installed
                            and not p.has_update)
    from servers m left join packages p on p.server_id = m.machine_id
    group by m.machine_id
    on conflict (server_id) do update set
      update_count = excluded.update_count, installed_count = excluded.installed_count,
      auto_installed_count = excluded.auto_installed_count,
      available_count = excluded.available_count;
  end if;
end
$outer$;
)sql";

// Every statement that writes the server list's rows announces it (see ServerListCache); the
// notification goes out at commit, once per transaction.
constexpr std::string_view serverListNotices = R"sql(
create or replace function notify_server_list_changed() returns trigger as $fn$
begin
  perform pg_notify('server_list_changed', '');
  return null;
end;
$fn$ language plpgsql;
drop trigger if exists trg_server_list_changed on servers;
create trigger trg_server_list_changed
  after insert or update or delete or truncate on servers
  for each statement execute function notify_server_list_changed();
drop trigger if exists trg_server_list_counters_changed on package_stats;
create trigger trg_server_list_counters_changed
  after insert or update or delete or truncate on package_stats
  for each statement execute function notify_server_list_changed();
)sql";

// Paired devices get an id the management API names them by, and the times of pairing and last
// use; pending pairings get their creation time, so activation can refuse stale ones. Rows kept
// from before have no creation time (the default is set after the column is added) and can no
// longer be activated; devices paired before count as paired at the upgrade.
constexpr std::string_view navariDeviceColumns = R"sql(
alter table navari_token add column if not exists id bigserial;
create unique index if not exists navari_token_id_key on navari_token (id);
alter table navari_token add column if not exists created_at timestamp with time zone;
alter table navari_token alter column created_at set default now();
alter table navari_token add column if not exists paired_at timestamp with time zone default now();
alter table navari_token add column if not exists last_used_at timestamp with time zone;
)sql";

// The packages of all servers in a fixed number of hash buckets by server. One partition per
// server made every enrolment create and attach a table, and the attach grows with the
// partitions (2.3 ms for the first hundred, 10.6 ms at 3,000, under a lock on the servers table
// that every enrolment and refresh waits for); with buckets, an enrolment writes rows only. A
// database with a partition per server has its rows moved once, and its old table dropped.
constexpr std::string_view packageBuckets = R"sql(
do $outer$
declare
  buckets constant int := 64;
  per_server boolean := (select partstrat = 'l' from pg_partitioned_table
                         where partrelid = 'packages'::regclass);
  i int;
begin
  if per_server then
    alter table packages rename to packages_by_server;
    alter table packages_by_server
      rename constraint packages_name_server_id_key to packages_by_server_name_server_id_key;
    alter index if exists idx_packages_server_id rename to idx_packages_by_server_server_id;
    alter index if exists packages_name_trgm_idx rename to packages_by_server_name_trgm_idx;
    alter index if exists packages_summary_trgm_idx rename to packages_by_server_summary_trgm_idx;
    create table packages (like packages_by_server including defaults)
      partition by hash (server_id);
  end if;
  for i in 0 .. buckets - 1 loop
    execute format('create table if not exists %I partition of packages '
                   'for values with (modulus %s, remainder %s)',
                   'packages_bucket_' || lpad(i::text, 2, '0'), buckets, i);
  end loop;
  if per_server then
    -- The rows keep their counters: no counter trigger is on the new tables yet.
    insert into packages select * from packages_by_server;
    drop table packages_by_server;
    alter table packages add constraint packages_name_server_id_key unique (name, server_id);
    create index idx_packages_server_id on packages(server_id);
    create index packages_name_trgm_idx on packages using gist (name gist_trgm_ops(siglen=32));
    create index packages_summary_trgm_idx
      on packages using gist (summary gist_trgm_ops(siglen=32));
    perform add_foreign_key_if_not_exists('packages', 'server_id', 'servers', 'machine_id');
    perform add_package_counter_triggers('packages');
  end if;
  for i in 0 .. buckets - 1 loop
    perform add_package_counter_triggers('packages_bucket_' || lpad(i::text, 2, '0'));
  end loop;
end
$outer$;
)sql";

// Background work shared by every process on the database: each process keeps a row that it
// renews while it lives; a server's turn of a job is claimed by one process and lapses when that
// process's row does; a scheduled run (the nightly clean-up, a recurring container) is taken
// by the first process to record its due time. Changes of recurring containers are announced, so
// every process keeps its schedules in line with them.
constexpr std::string_view sharedJobs = R"sql(
create table if not exists job_instances (
  id text primary key,
  host text not null default '',
  pid integer not null default 0,
  alive_until timestamptz not null);
create table if not exists server_jobs (
  job text not null,
  server_id text not null,
  due_at timestamptz not null default '-infinity',
  claimed_by text null,
  claimed_at timestamptz null,
  constraint server_jobs_pkey primary key (job, server_id),
  constraint server_jobs_servers_fkey foreign key (server_id)
    references servers(machine_id) on delete cascade);
create index if not exists idx_server_jobs_due on server_jobs(job, due_at);
create index if not exists idx_server_jobs_server_id on server_jobs(server_id);
create table if not exists job_runs (
  job text primary key,
  last_due timestamptz not null);
create or replace function notify_recurring_container_changed() returns trigger as $fn$
begin
  perform pg_notify('recurring_container_changed', '');
  return null;
end;
$fn$ language plpgsql;
drop trigger if exists trg_recurring_container_changed on recurring_container;
create trigger trg_recurring_container_changed
  after insert or update or delete or truncate on recurring_container
  for each statement execute function notify_recurring_container_changed();
)sql";

// The activity trail: only ever added to, read newest first, kept by whole months (one
// partition each, made ahead by the application); the default partition takes an entry whose
// month has none yet, so recording never fails for want of one.
constexpr std::string_view activityTable = R"sql(
create table if not exists activity (
  id bigserial not null,
  at timestamptz not null default now(),
  actor_kind text not null,
  actor_id text not null default '',
  actor_name text not null default '',
  action text not null,
  server_id text null,
  params jsonb not null default '{}',
  outcome text not null,
  error text not null default '',
  request_id text not null default '',
  constraint activity_pkey primary key (at, id)
) partition by range (at);
create table if not exists activity_default partition of activity default;
create index if not exists idx_activity_server_id_at on activity (server_id, at, id);
create index if not exists idx_activity_actor_name_at on activity (actor_name, at, id);
create index if not exists idx_activity_actor_id_at on activity (actor_id, at, id);
create index if not exists idx_activity_action_at on activity (action, at, id);
)sql";

// The data points and their readings, until now plain tables, become tables partitioned by the
// point's time (the days are made by the program, see datapoint_days.h), each with a default
// partition. Readings get their point's time. A reading refers to its point within the same
// partition, so the foreign keys of the whole tables give way to keys between the default
// partitions here and between the partitions of each day. A point without a time (never written
// by this program) gets -infinity, as the time is now part of its key.
constexpr std::string_view dataPointDays = R"sql(
do $outer$
declare
  reading text;
  columns text;
  sources text;
begin
  if (select relkind from pg_class where oid = to_regclass('data_point')) is distinct from 'r' then
    return;
  end if;
  update data_point set "timestamp" = '-infinity' where "timestamp" is null;
  create table data_point_next (like data_point including defaults)
    partition by range ("timestamp");
  create table data_point_next_default partition of data_point_next default;
  insert into data_point_next select * from data_point;
  foreach reading in array array['cpu_data_point', 'disk_data_point', 'block_device_data_point']
  loop
    execute format('alter table %I add column if not exists "timestamp" timestamp with time zone',
                   reading);
    execute format('create table %I (like %I including defaults) partition by range ("timestamp")',
                   reading || '_next', reading);
    execute format('create table %I partition of %I default', reading || '_next_default',
                   reading || '_next');
    select string_agg(format('%I', attname), ', ' order by attnum),
           string_agg(format('r.%I', attname), ', ' order by attnum)
    into columns, sources
    from pg_attribute
    where attrelid = reading::regclass and attnum > 0 and not attisdropped
      and attname <> 'timestamp';
    execute format('insert into %I (%s, "timestamp") select %s, p."timestamp" from %I r '
                   'left join data_point p on p.id = r.data_point_id',
                   reading || '_next', columns, sources, reading);
  end loop;
  drop table cpu_data_point, disk_data_point, block_device_data_point, data_point;
  alter table data_point_next rename to data_point;
  alter table data_point_next_default rename to data_point_default;
  alter table data_point add constraint data_point_pkey primary key (id, "timestamp");
  alter table data_point add constraint data_point_servers_fkey
    foreign key (server_id) references servers(machine_id) on delete cascade;
  foreach reading in array array['cpu_data_point', 'disk_data_point', 'block_device_data_point']
  loop
    execute format('alter table %I rename to %I', reading || '_next', reading);
    execute format('alter table %I rename to %I', reading || '_next_default', reading || '_default');
    execute format('alter table %I add constraint %I foreign key (data_point_id, "timestamp") '
                   'references data_point_default (id, "timestamp") match full on delete cascade',
                   reading || '_default', reading || '_default_data_point_fkey');
  end loop;
  -- New tables have no statistics until autovacuum gets to them, and the planner guesses
  -- badly without: the first refresh after an upgrade of 10,000 servers took 45 ms instead of
  -- 0.4 ms for each one's CPU average.
  analyze data_point, cpu_data_point, disk_data_point, block_device_data_point;
end
$outer$;
)sql";

constexpr std::array<std::string_view, 32> steps = {
    // 1
    "create index if not exists idx_packages_server_id on packages(server_id);",
    // 2
    addForeignKeyFunction,
    // 3
    firstForeignKeys,
    // 4
    createPartitionTrigger,
    // 5
    "alter table servers add column if not exists uptime bigint default 0;",
    // 6
    "alter table servers add column if not exists relay_server_id bigint null;"
    "alter table servers add column if not exists relay_client_id bigint null;",
    // 7
    "select add_foreign_key_if_not_exists("
    "'block_device_data_point', 'data_point_id', 'data_point', 'id') "
    "where not exists (select from pg_partitioned_table "
    "where partrelid = 'data_point'::regclass);"
    "select add_foreign_key_if_not_exists('block_devices', 'server_id', 'servers', 'machine_id');"
    "alter table alerts add column if not exists identifier text null;",
    // 8
    "alter table servers add column if not exists is_online boolean default false;"
    "alter table ufw_rules add column if not exists protocol text default 'tcp';"
    "alter table global_ufw_rules add column if not exists protocol text default 'tcp';",
    // 9
    "alter table packages add column if not exists summary text default '';"
    "alter table packages add column if not exists \"source\" text default '';"
    "alter table packages add column if not exists architecture text default '';",
    // 10
    "alter table ufw_rules drop column if exists is_v6;"
    "alter table ufw_rules drop column if exists idx;",
    // 11
    "alter table global_ufw_rules drop constraint if exists global_ufw_rules_to_from_action_key;",
    // 12
    ruleUniqueness,
    // 13
    "update global_ufw_rules set protocol = 'tcp' where protocol is null or protocol = '';",
    // 14
    "alter table servers add column if not exists auto_update bool null;"
    "update servers set auto_update = true where auto_update is null;",
    // 15
    dropPartitionTrigger,
    // 16
    "alter table data_point add column if not exists cpu_temperature float not null default 0.0;",
    // 17
    "alter table navari_token add column if not exists device_name text null default '';",
    // 18
    trigramIndexes,
    // 19
    "alter table alerts add column if not exists value float default 0;"
    "alter table alerts drop column if exists title;"
    "alter table alerts drop column if exists message;",
    // 20
    "alter table servers add column if not exists docker_available boolean default false;",
    // 21
    "select add_foreign_key_if_not_exists('container_group', 'server_id', 'servers', "
    "'machine_id');",
    // 22
    "select add_foreign_key_if_not_exists("
    "'recurring_container', 'server_id', 'servers', 'machine_id');"
    "select add_foreign_key_if_not_exists("
    "'recurring_container_run', 'recurring_container_id', 'recurring_container', 'id');"
    "select add_foreign_key_if_not_exists("
    "'recurring_container_log_entry', 'recurring_container_run_id', "
    "'recurring_container_run', 'id');",
    // 23
    packageCounters,
    // 24
    serverListNotices,
    // 25: when a package operation took the status; a busy server from before this step gets
    // the step's time, so its claim is given up after the operation bound like any other.
    "alter table servers add column if not exists status_since timestamptz null;"
    "update servers set status_since = now() where status <> 0 and status_since is null;",
    // 26
    navariDeviceColumns,
    // 27
    packageCounterTriggers,
    // 28: what each server's hardware rows were last written from (see ClaimHardwareChange)
    "create table if not exists server_hardware_digest ("
    "  server_id text not null,"
    "  digest text not null,"
    "  constraint server_hardware_digest_pkey primary key (server_id),"
    "  constraint server_hardware_digest_servers_fkey foreign key (server_id)"
    "    references servers(machine_id) on delete cascade);",
    // 29
    packageBuckets,
    // 30
    sharedJobs,
    // 31
    activityTable,
    // 32
    dataPointDays,
};

constexpr std::string_view referenceIndexes = R"sql(
create index if not exists idx_cpus_server_id on cpus(server_id);
create index if not exists idx_cpu_cores_cpu_id on cpu_cores(cpu_id);
create index if not exists idx_partitions_server_id on partitions(server_id);
create index if not exists idx_block_devices_server_id on block_devices(server_id);
create index if not exists idx_interfaces_server_id on interfaces(server_id);
create index if not exists idx_addresses_interface_id on addresses(interface_id);
create index if not exists idx_operating_systems_server_id on operating_systems(server_id);
create index if not exists idx_ufw_rules_server_id on ufw_rules(server_id);
create index if not exists idx_ufw_rules_global_rule_id on ufw_rules(global_rule_id);
create index if not exists idx_log_entries_server_id on log_entries(server_id);
-- A server's series read its points by time; the nightly clean-up finds the old ones by time.
create index if not exists idx_data_point_server_id_timestamp on data_point(server_id, timestamp);
drop index if exists idx_data_point_server_id;
create index if not exists idx_data_point_timestamp on data_point(timestamp);
create index if not exists idx_cpu_data_point_data_point_id on cpu_data_point(data_point_id);
create index if not exists idx_disk_data_point_data_point_id on disk_data_point(data_point_id);
create index if not exists idx_block_device_data_point_data_point_id
  on block_device_data_point(data_point_id);
create index if not exists idx_alerts_server_id on alerts(server_id);
create index if not exists idx_container_group_server_id on container_group(server_id);
create index if not exists idx_recurring_container_server_id on recurring_container(server_id);
create index if not exists idx_recurring_container_run_recurring_container_id
  on recurring_container_run(recurring_container_id);
create index if not exists idx_recurring_container_log_entry_recurring_container_run_id
  on recurring_container_log_entry(recurring_container_run_id);
)sql";

}  // namespace

std::span<const std::string_view> MigrationSteps() { return steps; }

std::string_view ReferenceIndexes() { return referenceIndexes; }

}  // namespace skyvane::database
