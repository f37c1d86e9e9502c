/*
 * Holds the hand-written expectation of a freshly created schema, one accessor per aspect: the
 * tables to read, their columns, their keys and unique constraints, their foreign keys, their
 * extra indexes and their triggers. Each accessor returns text in the same shape that ReadCatalog
 * builds from the server, so a test can compare the two whole, table by table. Most accessors keep
 * a function-local static that is built once on first call and shared by every later call; the
 * column helpers instead build a fresh vector each time, so one list can fill both a parent table
 * and its default partition.
 */
#pragma once

// The documented schema of a database created from scratch, written out by hand table by
// table. Only serial keys, and columns that an upgrade step adds to every database, have a
// column default in a created table.

#include <map>
#include <string>
#include <vector>

namespace skyvane::testing {

// The names passed to ReadCatalog, which reads only these tables. A table missing here, such as a
// package bucket created beside packages, never appears in the catalog at all. The order of this
// list has no effect, since every catalog query sorts its own output.
inline const std::vector<std::string>& SchemaTables() {
  static const std::vector<std::string> tables = {"servers",
                                                  "cpus",
                                                  "cpu_cores",
                                                  "partitions",
                                                  "block_devices",
                                                  "interfaces",
                                                  "addresses",
                                                  "operating_systems",
                                                  "ufw_rules",
                                                  "global_ufw_rules",
                                                  "log_entries",
                                                  "navari_token",
                                                  "data_point",
                                                  "cpu_data_point",
                                                  "disk_data_point",
                                                  "block_device_data_point",
                                                  "data_point_default",
                                                  "cpu_data_point_default",
                                                  "disk_data_point_default",
                                                  "block_device_data_point_default",
                                                  "alerts",
                                                  "container_group",
                                                  "recurring_container",
                                                  "recurring_container_run",
                                                  "recurring_container_log_entry",
                                                  "packages",
                                                  "package_stats",
                                                  "server_hardware_digest",
                                                  "job_instances",
                                                  "server_jobs",
                                                  "job_runs",
                                                  "activity",
                                                  "activity_default"};
  return tables;
}

// The measurement tables and their default partitions. A point's time is part of its key, and
// each reading carries it, as the tables are partitioned by it.
inline std::vector<std::string> dataPointColumns() {
  // Order matters in every column list: ReadCatalog reports columns by ordinal position, so a list
  // that is right but reordered still fails the comparison. The id and timestamp are the only
  // not-null columns, which matches their place in the key.
  return {"id text not null",      "timestamp timestamp with time zone not null",
          "server_id text",        "ram_used bigint",
          "ram_total bigint",      "ram_available bigint",
          "swap_used bigint",      "swap_total bigint",
          "swap_available bigint", "cpu_temperature real"};
}
inline std::vector<std::string> cpuDataPointColumns() {
  // The readings carry no not-null column and no default, and they have no key of their own, so
  // ExpectedConstraints lists only the foreign keys of their default partitions.
  return {"usage real", "cpu_id text", "data_point_id text", "timestamp timestamp with time zone"};
}
inline std::vector<std::string> diskDataPointColumns() {
  return {"available bigint", "total bigint",       "used bigint",
          "partition text",   "data_point_id text", "timestamp timestamp with time zone"};
}
inline std::vector<std::string> blockDeviceDataPointColumns() {
  return {"device text",          "temperature integer",
          "power_on_time bigint", "power_cycle_count bigint",
          "data_point_id text",   "timestamp timestamp with time zone"};
}

// Spells a serial id the way the catalog prints it, with the sequence named after the table. For
// example, Serial("cpus") gives "id integer not null default nextval('cpus_id_seq'::regclass)".
inline std::string Serial(const std::string& table) {
  return "id integer not null default nextval('" + table + "_id_seq'::regclass)";
}

// The activity trail and its default partition, which takes the same columns. No foreign key:
// entries outlive the servers they name.
inline std::vector<std::string> activityColumns() {
  // Defaults are written as the server prints them, with casts such as ''::text and '{}'::jsonb,
  // because ReadCatalog copies column_default word for word.
  return {"id bigint not null default nextval('activity_id_seq'::regclass)",
          "at timestamp with time zone not null default now()",
          "actor_kind text not null",
          "actor_id text not null default ''::text",
          "actor_name text not null default ''::text",
          "action text not null",
          "server_id text",
          "params jsonb not null default '{}'::jsonb",
          "outcome text not null",
          "error text not null default ''::text",
          "request_id text not null default ''::text"};
}

// Maps each table to the descriptions ReadCatalog builds, "column type" followed by " not null"
// and " default <expr>" where they apply. Tables with identical layouts share one helper, so a
// column added to a parent cannot be forgotten in its default partition.
inline const std::map<std::string, std::vector<std::string>>& ExpectedColumns() {
  // The servers columns have no not-null flag beyond the key and no defaults, so every server
  // value is nullable in the schema.
  static const std::map<std::string, std::vector<std::string>> columns = {
      {"servers",
       {"machine_id text not null",
        "hoster text",
        "communication_host text",
        "communication_port integer",
        "communication_token text",
        "hostname text",
        "ram bigint",
        "uptime bigint",
        "status integer",
        "status_since timestamp with time zone",
        "last_reported bigint",
        "firewall_enabled boolean",
        "sync_firewall boolean",
        "cost real",
        "billing_period integer",
        "relay_client_id bigint",
        "relay_server_id bigint",
        "server_name text",
        "is_online boolean",
        "auto_update boolean",
        "docker_available boolean"}},
      {"cpus",
       {Serial("cpus"), "vendor text", "model text", "architecture text", "core_count integer",
        "server_id text"}},
      {"cpu_cores",
       {Serial("cpu_cores"), "clock_speed double precision", "name text", "cpu_id integer"}},
      {"partitions",
       {Serial("partitions"), "name text", "size bigint", "file_system text", "mount_point text",
        "server_id text"}},
      {"block_devices",
       {Serial("block_devices"), "server_id text", "name text", "family text", "serial_number text",
        "model text", "smart_status boolean", "rotation_per_minute integer", "capacity bigint",
        "drive_type text", "warning_temperature integer", "critical_temperature integer"}},
      {"interfaces", {Serial("interfaces"), "mac text", "name text", "server_id text"}},
      {"addresses", {Serial("addresses"), "address text", "is_v6 boolean", "interface_id integer"}},
      {"operating_systems",
       {Serial("operating_systems"), "version text", "name text", "server_id text"}},
      {"ufw_rules",
       {Serial("ufw_rules"), "to text", "from text", "action text", "protocol text",
        "global_rule_id integer", "server_id text"}},
      {"global_ufw_rules",
       {Serial("global_ufw_rules"), "to text", "from text", "action text", "protocol text"}},
      {"log_entries",
       {"id bigint not null default nextval('log_entries_id_seq'::regclass)",
        "timestamp timestamp with time zone", "message text", "server_id text"}},
      // The device columns come from an upgrade step on every database, with its defaults.
      {"navari_token",
       {"token text not null", "device_name text",
        "id bigint not null default nextval('navari_token_id_seq'::regclass)",
        "created_at timestamp with time zone default now()",
        "paired_at timestamp with time zone default now()",
        "last_used_at timestamp with time zone"}},
      {"data_point", dataPointColumns()},
      {"cpu_data_point", cpuDataPointColumns()},
      {"disk_data_point", diskDataPointColumns()},
      {"block_device_data_point", blockDeviceDataPointColumns()},
      {"data_point_default", dataPointColumns()},
      {"cpu_data_point_default", cpuDataPointColumns()},
      {"disk_data_point_default", diskDataPointColumns()},
      {"block_device_data_point_default", blockDeviceDataPointColumns()},
      {"alerts",
       {"timestamp timestamp with time zone", "measurement text", "value real", "server_id text",
        "severity text", "identifier text"}},
      {"container_group",
       {"group text", "containers bytea", "networks bytea", "id text not null",
        "auto_update boolean", "server_id text"}},
      {"recurring_container",
       {"id text not null", "schedule text", "name text", "suspended boolean", "server_id text",
        "container bytea"}},
      {"recurring_container_run",
       {"id text not null", "recurring_container_id text", "start_time timestamp with time zone",
        "end_time timestamp with time zone"}},
      {"recurring_container_log_entry",
       {"id text not null", "recurring_container_run_id text", "message text", "position integer"}},
      {"packages",
       {"name text not null", "installed_version text", "most_recent_version text not null",
        "has_update boolean not null", "is_auto_installed boolean not null",
        "is_installed boolean not null", "summary text", "source text", "architecture text",
        "server_id text not null"}},
      {"package_stats",
       {"server_id text not null", "update_count bigint not null default 0",
        "installed_count bigint not null default 0",
        "auto_installed_count bigint not null default 0",
        "available_count bigint not null default 0", "list_digest text"}},
      {"server_hardware_digest", {"server_id text not null", "digest text not null"}},
      {"job_instances",
       {"id text not null", "host text not null default ''::text", "pid integer not null default 0",
        "alive_until timestamp with time zone not null"}},
      {"server_jobs",
       {"job text not null", "server_id text not null",
        "due_at timestamp with time zone not null default '-infinity'::timestamp with time zone",
        "claimed_by text", "claimed_at timestamp with time zone"}},
      {"job_runs", {"job text not null", "last_due timestamp with time zone not null"}},
      {"activity", activityColumns()},
      {"activity_default", activityColumns()},
  };
  // packages has no key column of its own. Its name and server_id are not null, and the unique
  // constraint on the two in ExpectedConstraints identifies a row. package_stats starts every
  // counter at 0 and leaves list_digest nullable, which is the column the digest test checks for
  // not null. server_jobs defaults due_at to '-infinity', and job_instances defaults host to ''
  // and pid to 0.
  return columns;
}

// Primary keys (p), unique constraints (u) and foreign keys (f) by name.
inline const std::map<std::string, std::vector<std::string>>& ExpectedConstraints() {
  // Each table's entries are "name kind" strings in sorted order, because the catalog query sorts
  // by table and then by constraint name. For example, "cpu_cores_cpus_fkey f" comes before
  // "cpu_cores_pkey p". data_point_default lists the key named data_point_servers_fkey, the same
  // name as its parent's, while its primary key carries its own name.
  static const std::map<std::string, std::vector<std::string>> constraints = {
      {"servers",
       {"servers_communication_host_key u", "servers_communication_token_key u", "servers_pkey p"}},
      {"cpus", {"cpus_pkey p", "cpus_servers_fkey f"}},
      {"cpu_cores", {"cpu_cores_cpus_fkey f", "cpu_cores_pkey p"}},
      {"partitions", {"partitions_pkey p", "partitions_servers_fkey f"}},
      {"block_devices", {"block_devices_pkey p", "block_devices_servers_fkey f"}},
      {"interfaces", {"interfaces_pkey p", "interfaces_servers_fkey f"}},
      {"addresses", {"addresses_interfaces_fkey f", "addresses_pkey p"}},
      {"operating_systems", {"operating_systems_pkey p", "operating_systems_servers_fkey f"}},
      {"ufw_rules",
       {"ufw_rules_global_ufw_rules_fkey f", "ufw_rules_pkey p",
        "ufw_rules_to_from_action_protocol_server_id_key u"}},
      {"global_ufw_rules",
       {"global_ufw_rules_pkey p", "global_ufw_rules_to_from_action_protocol_key u"}},
      {"log_entries", {"log_entries_pkey p", "log_entries_servers_fkey f"}},
      {"navari_token", {"navari_token_pkey p"}},
      {"data_point", {"data_point_pkey p", "data_point_servers_fkey f"}},
      {"data_point_default", {"data_point_default_pkey p", "data_point_servers_fkey f"}},
      {"cpu_data_point_default", {"cpu_data_point_default_data_point_fkey f"}},
      {"disk_data_point_default", {"disk_data_point_default_data_point_fkey f"}},
      {"block_device_data_point_default", {"block_device_data_point_default_data_point_fkey f"}},
      {"container_group",
       {"container_group_pkey p", "container_group_server_id_group_key u",
        "container_group_servers_fkey f"}},
      {"recurring_container",
       {"recurring_container_pkey p", "recurring_container_server_id_name_key u",
        "recurring_container_servers_fkey f"}},
      {"recurring_container_run",
       {"recurring_container_run_pkey p", "recurring_container_run_recurring_container_fkey f"}},
      {"recurring_container_log_entry",
       {"recurring_container_log_entry_pkey p",
        "recurring_container_log_entry_recurring_container_run_fkey f"}},
      {"packages", {"packages_name_server_id_key u", "packages_servers_fkey f"}},
      {"package_stats", {"package_stats_pkey p", "package_stats_servers_fkey f"}},
      {"server_hardware_digest",
       {"server_hardware_digest_pkey p", "server_hardware_digest_servers_fkey f"}},
      {"job_instances", {"job_instances_pkey p"}},
      {"server_jobs", {"server_jobs_pkey p", "server_jobs_servers_fkey f"}},
      {"job_runs", {"job_runs_pkey p"}},
      {"activity", {"activity_pkey p"}},
      {"activity_default", {"activity_default_pkey p"}},
  };
  // packages has a unique constraint and a foreign key but no primary key. activity and
  // activity_default have a primary key only, which matches the activity columns carrying no
  // foreign key.
  return constraints;
}

// Every foreign key cascades; none leaves ufw_rules.server_id, alerts.server_id,
// cpu_data_point.cpu_id or disk_data_point.partition. Readings refer to their points partition
// by partition (the default partitions here; each day's are made with the day), with the
// point's time as the key's second column.
inline const std::vector<std::string>& ExpectedForeignKeys() {
  // The strings stay in plain sorted order because the catalog query sorts this whole list by its
  // text. Each string names only the first column on each side of the key, so a key over two
  // columns, such as the readings' reference to a point, shows up here as its first column alone.
  // Any action other than cascade would print as its single letter and fail to match.
  static const std::vector<std::string> keys = {
      "addresses.interface_id -> interfaces.id on delete cascade",
      "block_device_data_point_default.data_point_id -> data_point_default.id on delete cascade",
      "block_devices.server_id -> servers.machine_id on delete cascade",
      "container_group.server_id -> servers.machine_id on delete cascade",
      "cpu_cores.cpu_id -> cpus.id on delete cascade",
      "cpu_data_point_default.data_point_id -> data_point_default.id on delete cascade",
      "cpus.server_id -> servers.machine_id on delete cascade",
      "data_point.server_id -> servers.machine_id on delete cascade",
      "data_point_default.server_id -> servers.machine_id on delete cascade",
      "disk_data_point_default.data_point_id -> data_point_default.id on delete cascade",
      "interfaces.server_id -> servers.machine_id on delete cascade",
      "log_entries.server_id -> servers.machine_id on delete cascade",
      "operating_systems.server_id -> servers.machine_id on delete cascade",
      "package_stats.server_id -> servers.machine_id on delete cascade",
      "packages.server_id -> servers.machine_id on delete cascade",
      "partitions.server_id -> servers.machine_id on delete cascade",
      "recurring_container.server_id -> servers.machine_id on delete cascade",
      "recurring_container_log_entry.recurring_container_run_id -> recurring_container_run.id "
      "on delete cascade",
      "recurring_container_run.recurring_container_id -> recurring_container.id on delete "
      "cascade",
      "server_hardware_digest.server_id -> servers.machine_id on delete cascade",
      "server_jobs.server_id -> servers.machine_id on delete cascade",
      "ufw_rules.global_rule_id -> global_ufw_rules.id on delete cascade",
  };
  // No key leaves the measurement parents cpu_data_point, disk_data_point or
  // block_device_data_point. Only their default partitions are listed, each pointing at
  // data_point_default.id.
  return keys;
}

// Indexes beyond those of keys and unique constraints: the package lookups and the referencing
// columns of per-server deletes, joins and cascades.
inline const std::map<std::string, std::vector<std::string>>& ExpectedExtraIndexes() {
  // Each table's index names are sorted, because pg_indexes is read ordered by table and then by
  // name. The names of indexes that back keys and unique constraints do not appear here.
  static const std::map<std::string, std::vector<std::string>> indexes = {
      // The trail's filters, newest first; the default partition gets its copies by name.
      {"activity",
       {"idx_activity_action_at", "idx_activity_actor_id_at", "idx_activity_actor_name_at",
        "idx_activity_server_id_at"}},
      {"activity_default",
       {"activity_default_action_at_id_idx", "activity_default_actor_id_at_id_idx",
        "activity_default_actor_name_at_id_idx", "activity_default_server_id_at_id_idx"}},
      {"packages",
       {"idx_packages_server_id", "packages_name_trgm_idx", "packages_summary_trgm_idx"}},
      {"cpus", {"idx_cpus_server_id"}},
      {"cpu_cores", {"idx_cpu_cores_cpu_id"}},
      {"partitions", {"idx_partitions_server_id"}},
      {"block_devices", {"idx_block_devices_server_id"}},
      {"interfaces", {"idx_interfaces_server_id"}},
      {"addresses", {"idx_addresses_interface_id"}},
      {"operating_systems", {"idx_operating_systems_server_id"}},
      {"ufw_rules", {"idx_ufw_rules_global_rule_id", "idx_ufw_rules_server_id"}},
      {"log_entries", {"idx_log_entries_server_id"}},
      {"navari_token", {"navari_token_id_key"}},
      {"data_point", {"idx_data_point_server_id_timestamp", "idx_data_point_timestamp"}},
      {"cpu_data_point", {"idx_cpu_data_point_data_point_id"}},
      {"disk_data_point", {"idx_disk_data_point_data_point_id"}},
      {"block_device_data_point", {"idx_block_device_data_point_data_point_id"}},
      {"data_point_default",
       {"data_point_default_server_id_timestamp_idx", "data_point_default_timestamp_idx"}},
      {"cpu_data_point_default", {"cpu_data_point_default_data_point_id_idx"}},
      {"disk_data_point_default", {"disk_data_point_default_data_point_id_idx"}},
      {"block_device_data_point_default", {"block_device_data_point_default_data_point_id_idx"}},
      {"alerts", {"idx_alerts_server_id"}},
      {"container_group", {"idx_container_group_server_id"}},
      {"recurring_container", {"idx_recurring_container_server_id"}},
      {"recurring_container_run", {"idx_recurring_container_run_recurring_container_id"}},
      {"recurring_container_log_entry",
       {"idx_recurring_container_log_entry_recurring_container_run_id"}},
      {"server_jobs", {"idx_server_jobs_due", "idx_server_jobs_server_id"}},
  };
  // job_runs, job_instances, global_ufw_rules, package_stats and server_hardware_digest have no
  // entry, so the only indexes expected on them are those of their keys.
  return indexes;
}

// The strings follow the shape "table trigger timing event action" from
// information_schema.triggers and are in sorted order. For each trigger, DELETE comes before
// INSERT and INSERT before UPDATE. The package counter triggers use one trigger name per event,
// while the notify triggers share one name across all three events.
inline const std::vector<std::string>& ExpectedTriggers() {
  // The catalog lists statement triggers once per event and leaves TRUNCATE out.
  static const std::vector<std::string> triggers = {
      "package_stats trg_server_list_counters_changed AFTER DELETE EXECUTE FUNCTION "
      "notify_server_list_changed()",
      "package_stats trg_server_list_counters_changed AFTER INSERT EXECUTE FUNCTION "
      "notify_server_list_changed()",
      "package_stats trg_server_list_counters_changed AFTER UPDATE EXECUTE FUNCTION "
      "notify_server_list_changed()",
      "packages trg_package_counters_delete AFTER DELETE EXECUTE FUNCTION "
      "apply_package_counter_deltas()",
      "packages trg_package_counters_insert AFTER INSERT EXECUTE FUNCTION "
      "apply_package_counter_deltas()",
      "packages trg_package_counters_update AFTER UPDATE EXECUTE FUNCTION "
      "apply_package_counter_deltas()",
      "recurring_container trg_recurring_container_changed AFTER DELETE EXECUTE FUNCTION "
      "notify_recurring_container_changed()",
      "recurring_container trg_recurring_container_changed AFTER INSERT EXECUTE FUNCTION "
      "notify_recurring_container_changed()",
      "recurring_container trg_recurring_container_changed AFTER UPDATE EXECUTE FUNCTION "
      "notify_recurring_container_changed()",
      "servers trg_server_list_changed AFTER DELETE EXECUTE FUNCTION "
      "notify_server_list_changed()",
      "servers trg_server_list_changed AFTER INSERT EXECUTE FUNCTION "
      "notify_server_list_changed()",
      "servers trg_server_list_changed AFTER UPDATE EXECUTE FUNCTION "
      "notify_server_list_changed()",
  };
  return triggers;
}

}  // namespace skyvane::testing
