// Twelve hours of measurements before each server's first one, shaped from it, and a few
// alerts: the satellites report every 15 minutes, far too slowly to fill a chart in a test.
import { sql } from './harness.mjs';

export function seedHistory() {
  sql(`do $$
declare s record; g int; nid text;
begin
  for s in select distinct on (server_id) * from data_point order by server_id, timestamp desc loop
    for g in 1..48 loop
      nid := gen_random_uuid()::text;
      insert into data_point (id, timestamp, server_id, ram_used, ram_total, ram_available, swap_used, swap_total,
                              swap_available, cpu_temperature)
      values (nid, s.timestamp - g * interval '15 minutes', s.server_id,
              least(s.ram_total, s.ram_total * (0.5 + 0.2 * sin(g / 4.0) + 0.05 * random())), s.ram_total, s.ram_available,
              s.swap_used * (0.8 + 0.4 * random()), s.swap_total, s.swap_available,
              case when s.cpu_temperature > 0 then s.cpu_temperature + 6 * sin(g / 3.0) else 0 end);
      insert into cpu_data_point (usage, cpu_id, data_point_id, timestamp)
        select greatest(0, least(100, 25 + 20 * sin(g / 3.0 + length(cpu_id) + ascii(right(cpu_id, 1))) + 10 * random())), cpu_id, nid,
               s.timestamp - g * interval '15 minutes'
        from cpu_data_point where data_point_id = s.id;
      insert into disk_data_point (available, total, used, partition, data_point_id, timestamp)
        select available, total, least(total, used * (1 - 0.002 * g)), partition, nid, s.timestamp - g * interval '15 minutes'
        from disk_data_point where data_point_id = s.id;
      insert into block_device_data_point (device, temperature, power_on_time, power_cycle_count, data_point_id,
                                           timestamp)
        select device, temperature + 2000 * sin(g / 5.0), power_on_time, power_cycle_count, nid,
               s.timestamp - g * interval '15 minutes'
        from block_device_data_point where data_point_id = s.id;
    end loop;
  end loop;
end $$`);
  sql(`insert into alerts (timestamp, measurement, value, server_id, severity, identifier)
    select now() - interval '3 hours', 'cpu', 9750, machine_id, 'critical', '' from servers
    union all select now() - interval '7 hours', 'ram', 91.2, machine_id, 'warning', '' from servers`);
}
