// @ts-check
// opencode plugin: hands each tool call, before and after it runs, to `velmorw hooks capture opencode <event>`.
// Only node: built-ins, so that the file works dropped into a plugins folder with no package.json beside it.
import { spawn } from "node:child_process"
import { accessSync, constants, realpathSync, statSync } from "node:fs"
import { delimiter, dirname, isAbsolute, join, relative, sep } from "node:path"

// The hook ends within about 1.1 s on its own; past this it is stuck and the tool call must go on.
const KILL_AFTER_MS = 1500

const WINDOWS = process.platform === "win32"
const EXECUTABLE = WINDOWS ? "velmorw.exe" : "velmorw"

/** @param {string} p */
function isFullPath(p) {
  // "\dir" and "C:dir" hang on the current drive or directory, which the project may be.
  return WINDOWS ? /^([A-Za-z]:[\\/]|[\\/]{2})/.test(p) : isAbsolute(p)
}

/** @param {string} p */
function isFile(p) {
  try {
    return statSync(p).isFile()
  } catch {
    return false
  }
}

/** @param {string} p */
function isDirectory(p) {
  try {
    return statSync(p).isDirectory()
  } catch {
    return false
  }
}

/** @param {string} p */
function isExecutable(p) {
  try {
    accessSync(p, constants.X_OK)
    return isFile(p)
  } catch {
    return false
  }
}

/** @param {string} p */
function realPath(p) {
  try {
    return realpathSync(p)
  } catch {
    return p
  }
}

/** @param {string} p @param {string} root */
function isWithin(p, root) {
  const rel = relative(root, p)
  return rel === "" || (rel !== ".." && !rel.startsWith(".." + sep) && !isAbsolute(rel))
}

/**
 * The capture executable as a full path, found once: `VELMOR_CAPTURE`, or the first `velmorw` on PATH that lies
 * outside the project. Never a bare name: Windows looks for one in the current directory before PATH, and an
 * empty or relative PATH entry does the same elsewhere, so a repository could ship its own.
 * @param {Record<string, string | undefined>} env
 * @param {string[]} project the session's directories, whose executables are not run
 * @returns {{ file: string } | { refused: string }}
 */
function findExecutable(env, project) {
  const chosen = env.VELMOR_CAPTURE
  if (chosen) {
    if (isFullPath(chosen) && isFile(chosen)) return { file: chosen }
    return { refused: `VELMOR_CAPTURE is not the full path of a file: ${chosen}` }
  }
  // A filesystem root fences nothing in: opencode gives "/" as the worktree of a directory outside git.
  const fences = project.filter((d) => isFullPath(d) && dirname(d) !== d).map(realPath)
  for (const listed of (env.PATH ?? "").split(delimiter)) {
    const entry = WINDOWS ? listed.replace(/^"(.*)"$/, "$1") : listed
    if (!isFullPath(entry)) continue
    const file = join(entry, EXECUTABLE)
    if (!isExecutable(file)) continue
    const real = realPath(file)
    if (fences.some((fence) => isWithin(real, fence))) continue
    return { file }
  }
  return { refused: `no ${EXECUTABLE} on PATH outside the project` }
}

/**
 * Resolves once the capture has exited, failed to start or been killed; never rejects. Waiting matters for
 * the before-hook: the capture reads the files the tool is about to change.
 * @param {string} executable
 * @param {string} directory the session's directory, where the capture runs when it still exists
 * @param {string} event
 * @param {unknown} envelope
 * @returns {Promise<void>}
 */
function capture(executable, directory, event, envelope) {
  return new Promise((resolve) => {
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer
    const done = () => {
      if (timer !== undefined) clearTimeout(timer)
      resolve()
    }
    try {
      const body = JSON.stringify(envelope)
      // A directory removed under the session leaves the capture in opencode's own; it still resolves the
      // envelope's paths against its cwd.
      const child = spawn(executable, ["hooks", "capture", "opencode", event], {
        cwd: isDirectory(directory) ? directory : undefined,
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
  /** @type {{ file: string } | { refused: string }} */
  let found
  try {
    const worktree = typeof context?.worktree === "string" ? [context.worktree] : []
    found = findExecutable(process.env, [cwd, ...worktree])
  } catch (error) {
    found = { refused: String(error) }
  }
  if (!("file" in found)) {
    try {
      process.stderr.write(`velmor: capturing nothing: ${found.refused}\n`)
    } catch {}
    return {}
  }
  const executable = found.file
  return {
    "tool.execute.before": async (input, output) => {
      try {
        await capture(executable, cwd, "tool.execute.before", {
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
        await capture(executable, cwd, "tool.execute.after", {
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
