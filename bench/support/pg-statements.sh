# Sourced by the fleet benchmarks (run from the repository's root): a throwaway PostgreSQL
# (scripts/pg.sh) with pg_stat_statements loaded and planning tracked, stopped on exit.
#
#   pg_start_with_statements <data dir> <port>    # sets PG_URL and psql
source scripts/pg.sh

pg_start_with_statements() {
  local dir=$1 port=$2
  pg_start "$dir" "$port"
  trap "pg_stop '$dir'" EXIT
  psql="psql -X -q -v ON_ERROR_STOP=1 $PG_URL"
  # The statistics module must be loaded at server start.
  $psql -c "alter system set shared_preload_libraries = 'pg_stat_statements'"
  pg_stop "$dir"
  pg_start "$dir" "$port"
  $psql -c "alter system set pg_stat_statements.track_planning = on" \
    -c "select pg_reload_conf()" >/dev/null
}
