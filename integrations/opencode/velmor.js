// @ts-check
// opencode plugin: hands each tool call, before and after it runs, to `velmorw hooks capture opencode <event>`.
// Only node: built-ins, so that the file works dropped into a plugins folder with no package.json beside it.
import { spawn } from "node:child_process"

// The hook ends within about 1.1 s on its own; past this it is stuck and the tool call must go on.
const KILL_AFTER_MS = 1500

/** @returns {string} */
function captureExecutable() {
  const chosen = process.env.VELMOR_CAPTURE
  if (chosen) return chosen
  return process.platform === "win32" ? "velmorw.exe" : "velmorw"
}

/**
 * Resolves once the capture has exited, failed to start or been killed; never rejects. Waiting matters for
 * the before-hook: the capture reads the files the tool is about to change.
 * @param {string} event
 * @param {unknown} envelope
 * @returns {Promise<void>}
 */
function capture(event, envelope) {
  return new Promise((resolve) => {
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer
    const done = () => {
      if (timer !== undefined) clearTimeout(timer)
      resolve()
    }
    try {
      const body = JSON.stringify(envelope)
      const child = spawn(captureExecutable(), ["hooks", "capture", "opencode", event], {
        stdio: ["pipe", "ignore", "ignore"],
        windowsHide: true,
      })
      // A missing executable (ENOENT) or one that cannot run arrives here: nothing is captured.
      child.on("error", done)
      child.on("exit", done)
      // The hook may stop reading early (an oversized payload is dropped unread): EPIPE is expected.
      child.stdin?.on("error", () => {})
      timer = setTimeout(() => {
        try {
          child.kill("SIGKILL")
        } catch {}
        done()
      }, KILL_AFTER_MS)
      child.stdin?.end(body)
    } catch {
      done()
    }
  })
}

/**
 * The after-hook's published output is a completed call's {title, output, metadata}; a failed call (the SDK's
 * ToolStateError) has an error string and no output string instead.
 * @param {unknown} output
 * @returns {"completed" | "error"}
 */
function afterStatus(output) {
  if (output === null || typeof output !== "object") return "error"
  if ("error" in output && output.error !== undefined && output.error !== null) return "error"
  return "output" in output && typeof output.output === "string" ? "completed" : "error"
}

/** @type {import("@opencode-ai/plugin").Plugin} */
export const VelmorCapture = async (context) => {
  const cwd = typeof context?.directory === "string" ? context.directory : process.cwd()
  return {
    "tool.execute.before": async (input, output) => {
      try {
        await capture("tool.execute.before", {
          event: "tool.execute.before",
          cwd,
          payload: {
            tool: input?.tool,
            sessionID: input?.sessionID,
            callID: input?.callID,
            status: "running",
            input: output?.args,
          },
        })
      } catch {}
    },
    "tool.execute.after": async (input, output) => {
      try {
        /** @type {Record<string, unknown>} */
        const result = output !== null && typeof output === "object" ? output : {}
        await capture("tool.execute.after", {
          event: "tool.execute.after",
          cwd,
          payload: {
            tool: input?.tool,
            sessionID: input?.sessionID,
            callID: input?.callID,
            status: afterStatus(output),
            input: input?.args,
            title: result.title,
            output: result.output,
            metadata: result.metadata,
            error: result.error,
          },
        })
      } catch {}
    },
  }
}
