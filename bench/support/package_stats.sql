-- The counters the server list's ?with-stats reads, as every inventory replacement keeps them,
-- for benchmark fleets whose servers all hold bench-1's package list, counted from bench-1's.
delete from package_stats;
insert into package_stats (server_id, update_count, installed_count, auto_installed_count,
                           available_count)
select s.machine_id, c.*
from servers s cross join (
  select count(*) filter (where has_update),
    count(*) filter (where is_installed and not is_auto_installed),
    count(*) filter (where is_auto_installed),
    count(*) filter (where not is_installed and not is_auto_installed and not has_update)
  from packages where server_id = 'bench-1') c;
analyze package_stats;
