// npm packages are loaded here, behind a check, so a missing install fails with
// the fix spelled out instead of a module-resolution stack trace.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const e2eDir = fileURLToPath(new URL('..', import.meta.url));

function need(pkg) {
    if (!existsSync(new URL(`../node_modules/${pkg}/package.json`, import.meta.url))) {
        throw new Error(`npm package "${pkg}" is not installed: run \`npm ci\` in ${e2eDir}`);
    }
}

need('ws');
const wsModule = await import('ws');
export const WebSocket = wsModule.WebSocket;

export async function loadPlaywright() {
    need('playwright-core');
    return import('playwright-core');
}
