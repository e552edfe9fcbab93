-- wrk script: GET the backend path that the URL names, with the bearer TOKEN, as the endpoint
-- sends it (bench/mcp_http.sh times the backend's own round trips with it).
wrk.method = "GET"
wrk.headers["Accept"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TOKEN")
