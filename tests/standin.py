"""A stand-in model for the live agent test: an HTTP server on 127.0.0.1 that answers Anthropic Messages, OpenAI
Responses and Chat Completions requests, all streamed, by playing a script of tool calls, one per turn, and then a
final text answer. Which step a request gets is the number of tool results its conversation already holds, so a
retried request gets the same call again; a request that offers no tools (a title, a summary) gets text. Every
request is logged. Standard library only.

Bounded: past max_requests every request gets the final text answer, so an agent that loops ends its turn."""

from __future__ import annotations

import json
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FINAL_TEXT = "Done."


@dataclass
class Step:
    """One scripted tool call: the tool's name and its arguments, an object or, for a freeform tool, the text."""

    tool: str
    args: dict | str


@dataclass
class Logged:
    path: str
    body: dict
    served: str  # "step <i>", "text", or what went wrong
    offered: list[str] = field(default_factory=list)


class StandIn:
    def __init__(self, steps: list[Step], model: str, max_requests: int = 80):
        self.steps = steps
        self.model = model
        self.max_requests = max_requests
        self.log: list[Logged] = []
        self.problems: list[str] = []
        self._lock = threading.Lock()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), _handler(self))
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def __enter__(self) -> "StandIn":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._server.shutdown()
        self._server.server_close()

    def results(self) -> dict[str, str]:
        """What the agent answered each tool call with (call id -> result text), from the last request that had
        it."""
        out: dict[str, str] = {}
        for entry in self.log:
            out.update(_tool_results(entry.path, entry.body))
        return out

    # ---- choosing the answer

    def answer(self, path: str, body: dict) -> tuple[str, object]:
        """What to serve: ("text", None) or ("step", (index, Step, offered type))."""
        offered = _offered(path, body)
        with self._lock:
            n = len(self.log)
            entry = Logged(path, body, "text", sorted(offered))
            self.log.append(entry)
            if n >= self.max_requests:
                entry.served = "over the request bound"
                self.problems.append(f"request {n + 1} over the bound of {self.max_requests}")
                return "text", None
            if not offered:
                return "text", None
            i = len(_tool_results(path, body))
            if i >= len(self.steps):
                return "text", None
            step = self.steps[i]
            if step.tool not in offered:
                entry.served = f"step {i}: {step.tool} not offered"
                self.problems.append(f"step {i}: the agent offers no tool {step.tool!r} (it offers {sorted(offered)})")
                return "text", None
            entry.served = f"step {i}"
            return "step", (i, step, offered[step.tool])


def _offered(path: str, body: dict) -> dict[str, str]:
    """Tool name -> "function" or "custom" (freeform)."""
    out: dict[str, str] = {}
    for tool in body.get("tools") or []:
        if not isinstance(tool, dict):
            continue
        kind = tool.get("type", "function")
        if "function" in tool and isinstance(tool["function"], dict):
            out[tool["function"].get("name", "")] = "function"
        elif "custom" in tool and isinstance(tool["custom"], dict):
            out[tool["custom"].get("name", "")] = "custom"
        elif "name" in tool:
            out[tool["name"]] = "custom" if kind == "custom" else "function"
    return out


def _text_of(content) -> str:
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(_text_of(part.get("text", part.get("output", ""))) if isinstance(part, dict) else str(part)
                       for part in content)
    return "" if content is None else json.dumps(content)


def _tool_results(path: str, body: dict) -> dict[str, str]:
    out: dict[str, str] = {}
    if path.startswith("/v1/messages"):
        for message in body.get("messages") or []:
            content = message.get("content")
            if isinstance(content, list):
                for block in content:
                    if isinstance(block, dict) and block.get("type") == "tool_result":
                        text = _text_of(block.get("content"))
                        out[block.get("tool_use_id", "")] = ("[error] " if block.get("is_error") else "") + text
    elif path.endswith("/responses"):
        for item in body.get("input") or []:
            if isinstance(item, dict) and item.get("type") in ("function_call_output", "custom_tool_call_output"):
                out[item.get("call_id", "")] = _text_of(item.get("output"))
    else:
        for message in body.get("messages") or []:
            if message.get("role") == "tool":
                out[message.get("tool_call_id", "")] = _text_of(message.get("content"))
    return out


def call_id(i: int) -> str:
    return f"call_{i:02d}"


# ---- the three wire formats


def _sse(events: list[tuple[str | None, dict | str]]) -> bytes:
    out = []
    for name, data in events:
        text = data if isinstance(data, str) else json.dumps(data)
        out.append((f"event: {name}\n" if name else "") + f"data: {text}\n\n")
    return "".join(out).encode()


def _anthropic(model: str, served) -> bytes:
    start = {"type": "message_start", "message": {
        "id": "msg_standin", "type": "message", "role": "assistant", "model": model, "content": [],
        "stop_reason": None, "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 1}}}
    if served is None:
        block = {"type": "text", "text": ""}
        delta = {"type": "text_delta", "text": FINAL_TEXT}
        stop = "end_turn"
    else:
        i, step, _ = served
        block = {"type": "tool_use", "id": call_id(i), "name": step.tool, "input": {}}
        delta = {"type": "input_json_delta", "partial_json": json.dumps(step.args)}
        stop = "tool_use"
    return _sse([
        ("message_start", start),
        ("content_block_start", {"type": "content_block_start", "index": 0, "content_block": block}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": delta}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                           "usage": {"output_tokens": 5}}),
        ("message_stop", {"type": "message_stop"}),
    ])


def _freeform(step: Step, kind: str) -> dict | str:
    """The arguments as the offered tool takes them: a freeform tool its text, a function an object."""
    if kind == "custom":
        return step.args if isinstance(step.args, str) else step.args.get("input", "")
    return step.args if isinstance(step.args, dict) else {"input": step.args}


def _responses(model: str, served) -> bytes:
    if served is None:
        item = {"type": "message", "id": "msg_standin", "role": "assistant", "status": "completed",
                "content": [{"type": "output_text", "text": FINAL_TEXT, "annotations": []}]}
    else:
        i, step, kind = served
        args = _freeform(step, kind)
        if kind == "custom":
            item = {"type": "custom_tool_call", "id": f"ctc_{i:02d}", "call_id": call_id(i), "name": step.tool,
                    "input": args, "status": "completed"}
        else:
            item = {"type": "function_call", "id": f"fc_{i:02d}", "call_id": call_id(i), "name": step.tool,
                    "arguments": json.dumps(args), "status": "completed"}
    response = {"id": "resp_standin", "object": "response", "created_at": 0, "model": model, "status": "in_progress",
                "output": []}
    usage = {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
             "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15}
    done = {**response, "status": "completed", "output": [item], "usage": usage}
    return _sse([
        ("response.created", {"type": "response.created", "sequence_number": 0, "response": response}),
        ("response.output_item.added", {"type": "response.output_item.added", "sequence_number": 1,
                                        "output_index": 0, "item": item}),
        ("response.output_item.done", {"type": "response.output_item.done", "sequence_number": 2, "output_index": 0,
                                       "item": item}),
        ("response.completed", {"type": "response.completed", "sequence_number": 3, "response": done}),
    ])


def _chat(model: str, served) -> bytes:
    def chunk(delta: dict, finish: str | None, usage: dict | None = None) -> dict:
        out = {"id": "chatcmpl-standin", "object": "chat.completion.chunk", "created": 0, "model": model,
               "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
        if usage is not None:
            out["usage"] = usage
        return out

    usage = {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}
    if served is None:
        chunks = [chunk({"role": "assistant", "content": FINAL_TEXT}, None), chunk({}, "stop", usage)]
    else:
        i, step, kind = served
        args = _freeform(step, kind)
        if kind == "custom":
            call = {"index": 0, "id": call_id(i), "type": "custom", "custom": {"name": step.tool, "input": args}}
        else:
            call = {"index": 0, "id": call_id(i), "type": "function",
                    "function": {"name": step.tool, "arguments": json.dumps(args)}}
        chunks = [chunk({"role": "assistant", "content": None, "tool_calls": [call]}, None),
                  chunk({}, "tool_calls", usage)]
    return _sse([(None, c) for c in chunks] + [(None, "[DONE]")])


def _handler(standin: StandIn):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args) -> None:
            pass

        def _send(self, status: int, body: bytes, kind: str) -> None:
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self) -> None:
            path = self.path.split("?", 1)[0]
            if path.endswith("/models"):
                models = {"object": "list", "data": [{"id": standin.model, "object": "model", "owned_by": "standin"}]}
                self._send(200, json.dumps(models).encode(), "application/json")
                return
            with standin._lock:
                standin.log.append(Logged(path, {}, "not served (GET)"))
            self._send(404, b"{}", "application/json")

        def do_POST(self) -> None:
            path = self.path.split("?", 1)[0]
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            try:
                body = json.loads(raw or b"{}")
            except ValueError:
                body = {}
            if path.endswith("/count_tokens"):
                self._send(200, b'{"input_tokens": 10}', "application/json")
                return
            if not (path.startswith("/v1/messages") or path.endswith("/responses")
                    or path.endswith("/chat/completions")):
                with standin._lock:
                    standin.log.append(Logged(path, body, "not served"))
                self._send(404, b"{}", "application/json")
                return
            kind, served = standin.answer(path, body)
            if path.startswith("/v1/messages"):
                data = _anthropic(standin.model, served)
            elif path.endswith("/responses"):
                data = _responses(standin.model, served)
            else:
                data = _chat(standin.model, served)
            self._send(200, data, "text/event-stream")

    return Handler
