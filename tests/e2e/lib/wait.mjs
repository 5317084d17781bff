// Waiting for what a test is not told about: a file written, a window shown,
// a line in a log. Node core only: the package check runs it outside the
// checkout.
import { setTimeout as sleep } from 'node:timers/promises';

// Calls `probe` (it may be async) every `everyMs` until it returns something
// truthy, and returns that; throws, naming `what`, once `timeoutMs` is past.
// `what` may be a function, called then: a log shown as it is at the end.
export async function until(what, probe, { timeoutMs = 20000, everyMs = 50 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await probe();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${typeof what === 'function' ? what() : what}`);
        await sleep(everyMs);
    }
}
