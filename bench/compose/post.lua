-- wrk: POST the compose document named by COMPOSE_DOCUMENT with the token in BENCH_TOKEN.
local f = assert(io.open(os.getenv("COMPOSE_DOCUMENT"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Authorization"] = "Bearer " .. os.getenv("BENCH_TOKEN")
wrk.headers["Content-Type"] = "application/yaml"
