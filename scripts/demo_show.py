"""Prints the JSON-RPC answers that the demo reads on standard input the way an assistant takes
them in: the tool names of a tools/list, the structured result of a tool call (each member on a
line, each list item on a line of its own, long lists cut short), and any error, each answer
under its request id."""
import json
import sys

ITEMS = 3


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def show_result(result):
    for key, value in result.items():
        if isinstance(value, list) and value:
            print(f"  {key}: {len(value)} item(s)")
            for item in value[:ITEMS]:
                print("    " + compact(item))
            if len(value) > ITEMS:
                print(f"    … {len(value) - ITEMS} more")
        else:
            print(f"  {key}: {compact(value)}")


answers = [json.loads(line) for line in sys.stdin if line.strip()]
for answer in sorted(answers, key=lambda a: str(a.get("id"))):
    result = answer.get("result", {})
    if "error" in answer:
        print(f"[{answer.get('id')}] error: {compact(answer['error'])}")
    elif "tools" in result:
        names = [t["name"] for t in result["tools"]]
        print(f"[{answer['id']}] {len(names)} tools: {', '.join(names)}")
    elif "structuredContent" in result:
        print(f"[{answer['id']}] structured result:")
        show_result(result["structuredContent"])
    elif "serverInfo" in result:
        info = result["serverInfo"]
        print(f"[{answer['id']}] connected to {info['name']} {info['version']}")
