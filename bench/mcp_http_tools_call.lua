-- wrk script: POST a tools/call of TOOL (default quorvel_projects_list, with no arguments) to
-- `quorvel mcp serve` (bench/mcp_http.sh). TOKEN is the bearer token.
local tool = os.getenv("TOOL") or "quorvel_projects_list"
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TOKEN")
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"' .. tool ..
           '","arguments":{}}}'
