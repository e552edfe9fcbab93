-- wrk script: POST tools/list to `quorvel mcp serve` (bench/mcp_http.sh). TOKEN is the bearer
-- token; the answer is the full tool list of the token's mode.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TOKEN")
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
