// The few Node built-ins velmor.js uses, typed as Node documents them: the type-check takes no package beyond
// the plugin's own types and the compiler.

declare module "node:child_process" {
  type StdioValue = "pipe" | "ignore" | "inherit"
  interface SpawnOptions {
    stdio?: StdioValue | [StdioValue, StdioValue, StdioValue]
    windowsHide?: boolean
    env?: Record<string, string | undefined>
    cwd?: string
  }
  interface Writable {
    on(event: "error", listener: (error: Error) => void): this
    end(chunk: string): this
  }
  interface ChildProcess {
    readonly stdin: Writable | null
    on(event: "error", listener: (error: Error) => void): this
    on(event: "exit", listener: (code: number | null, signal: string | null) => void): this
    kill(signal?: string | number): boolean
  }
  export function spawn(command: string, args: readonly string[], options: SpawnOptions): ChildProcess
}

declare var process: {
  readonly env: Record<string, string | undefined>
  readonly platform: string
  cwd(): string
}
