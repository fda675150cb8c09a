// A real install script for Node: writes install-state.json for the chosen targets and
// prints its progress, as the release's own script does.
import { mkdirSync, writeFileSync, appendFileSync } from "node:fs";
import { join } from "node:path";

const home = process.env.HOME;
const targets = (process.env.TOVRIN_AGENT_TARGETS ?? "").split(",").filter(Boolean);
const support = join(home, "Library", "Application Support", "Tovrin");
mkdirSync(support, { recursive: true });
appendFileSync(".record", JSON.stringify({ argv: process.argv.slice(2), cwd: process.cwd(), targets }) + "\n");

console.log(`==> installing for ${targets.join(", ") || "no agent"}`);
const state = { targets: {} };
for (const t of targets) {
  state.targets[t] = {};
  if (t === "claude-desktop") {
    const archive = join(home, "Tovrin Plugin ✓.zip");
    writeFileSync(archive, "zip");
    state.targets[t].archivePath = archive;
  }
}
writeFileSync(join(support, "install-state.json"), JSON.stringify(state, null, 2));
console.error("==> wrote install-state.json");
console.log("==> done");
