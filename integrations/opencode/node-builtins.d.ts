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

declare module "node:fs" {
  interface Stats {
    isFile(): boolean
    isDirectory(): boolean
  }
  export const constants: { readonly X_OK: number }
  export function accessSync(path: string, mode?: number): void
  export function realpathSync(path: string): string
  export function statSync(path: string): Stats
}

declare module "node:path" {
  export const delimiter: string
  export const sep: string
  export function dirname(path: string): string
  export function isAbsolute(path: string): boolean
  export function join(...paths: string[]): string
  export function relative(from: string, to: string): string
}

declare var process: {
  readonly env: Record<string, string | undefined>
  readonly platform: string
  readonly stderr: { write(chunk: string): boolean }
  cwd(): string
}
