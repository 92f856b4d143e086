// DATOMARK.COM in DOSBox-X (the npm package "emulators", under Node): a
// session per CPU runs the cases from a batch file, then the floppy's
// entries are checked. Usage: node dos_test.cjs DATOMARK.COM EMULATOR_DIR WORK_DIR
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");

const [comFile, emulatorDir, workDir, role] = process.argv.slice(2);

// Sessions: every case on the emulator's default CPU, then the CPUs
// before the 386, on which the program must refuse to run.
const sessions = ["--session", "--cpu=8086", "--cpu=286"];

// The emulator itself crashes now and then: a RuntimeError inside its
// WebAssembly, right after a program's redirected output, in about one
// session in ten when several run at once. Such a session ends before any
// check is made, so it is run again, three times at most; a session that
// gets to its checks counts as it is.
function runSession(kind) {
  for (let attempt = 1; ; attempt++) {
    const session = spawnSync(process.execPath, [__filename, comFile, emulatorDir, workDir, kind],
                              { encoding: "latin1", maxBuffer: 1 << 28 });
    const checked = /\d+ passed, \d+ failed/.test(session.stdout);
    const crashed = session.status !== 0 && session.status !== 77 && !checked &&
                    /RuntimeError/.test(session.stderr);
    if (!crashed || attempt === 3) {
      process.stdout.write(session.stdout);
      // A crash prints the emulator's whole minified source: keep its end.
      process.stderr.write(session.stderr.slice(-4000));
      if (crashed) console.log("DOS tests: the emulator crashed in three sessions running");
      return session.status === null ? 1 : session.status;
    }
    console.log(`the emulator crashed in session ${attempt} before any check; running it again`);
  }
}

if (!sessions.includes(role)) {
  const statuses = sessions.map((kind) => {
    console.log(`DOS session ${kind}:`);
    return runSession(kind);
  });
  const failed = statuses.find((status) => status !== 0 && status !== 77);
  process.exit(failed !== undefined ? failed : statuses.includes(77) ? 77 : 0);
}
const cpu = role.startsWith("--cpu=") ? role.slice("--cpu=".length) : null;

// Without the emulator the tests cannot run: a failure in CI, a skip elsewhere.
function cannot_run(why) {
  console.log(`DOS tests cannot run: ${why}`);
  process.exit(process.env.CI === "true" ? 1 : 77);
}

let emulators;
try {
  require(path.join(emulatorDir, "node_modules", "emulators"));
  emulators = global.emulators;
  emulators.pathPrefix = path.join(emulatorDir, "node_modules", "emulators", "dist") + "/";
} catch (e) {
  cannot_run(`the emulator is not installed in ${emulatorDir} (${e.message})`);
}

const usage = "Usage: DATOMARK <file-name> <special-number>\r\n";
const cannotOpen = (name) => `Cannot open file ${name}\r\n`;

// Each case: the command's arguments, the file whose entry it may change,
// and the status, output and words (date, time) expected; null words: unchanged.
const cases = [
  { args: "", file: "USAGE.TXT", status: 1, out: usage, words: null },
  { args: "A:\\USAGE.TXT", file: "USAGE.TXT", status: 1, out: usage, words: null },
  { args: "A:\\USAGE.TXT 471949312 extra", file: "USAGE.TXT", status: 1, out: usage, words: null },
  { args: "A:\\MISSING.TXT 471949312", file: null, status: 2, out: cannotOpen("A:\\MISSING.TXT"), words: null },
  { args: "A:\\RO.TXT 471949312", file: "RO.TXT", status: 2, out: cannotOpen("A:\\RO.TXT"), words: null },
  { args: "A:\\SUBDIR 471949312", file: "SUBDIR", status: 2, out: cannotOpen("A:\\SUBDIR"), words: null },
];
const numbers = [
  ["471949312", 0x1c21, 0x6000], // 1994-01-01 12:00:00
  ["-1", 0xffff, 0xffff],
  ["0", 0x0000, 0x0000],
  ["abc", 0x0000, 0x0000],
  ["12abc", 0x0000, 0x000c],
  ["4294967297", 0x0000, 0x0001], // wraps modulo 2^32
  ["12345678901234567890", 0xeb1f, 0x0ad2],
  ["+4288659325", 0xff9f, 0xbf7d], // 2107-12-31 23:59:58
  ["-2145320960", 0x8021, 0x0000], // 2044-01-01 00:00:00
  ["1e3", 0x0000, 0x0001],
];
numbers.forEach(([text, date, time], i) => {
  const file = `N${i}.TXT`;
  cases.push({ args: `A:\\${file} ${text}`, file, status: 0, out: "", words: [date, time] });
});

// Before a 386: one message and status 1 whatever the arguments, nothing set.
const needs386 = "DATOMARK needs an 80386 or later\r\n";
if (cpu !== null) {
  cases.length = 0;
  cases.push({ args: "A:\\N0.TXT 471949312", file: "N0.TXT", status: 1, out: needs386, words: null },
             { args: "", file: "USAGE.TXT", status: 1, out: needs386, words: null });
}

// The floppy: files with known contents, a read-only one and a directory.
fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });
const image = path.join(workDir, "FLOPPY.IMG");
const mtools = { env: { ...process.env, MTOOLS_SKIP_CHECK: "1", TZ: "UTC" } };
try {
  execFileSync("mkfs.fat", ["-C", image, "1440"], { stdio: "ignore" });
  const sample = path.join(workDir, "sample.txt");
  fs.writeFileSync(sample, "kept\r\n");
  const names = ["USAGE.TXT", "RO.TXT", ...numbers.map((_, i) => `N${i}.TXT`)];
  for (const name of names) execFileSync("mcopy", ["-i", image, sample, `::${name}`], mtools);
  execFileSync("mattrib", ["-i", image, "+r", "::RO.TXT"], mtools);
  execFileSync("mmd", ["-i", image, "::SUBDIR"], mtools);
} catch (e) {
  console.log(`cannot make the floppy image with dosfstools and mtools: ${e.message}`);
  process.exit(1);
}

// The root directory's entries by 8.3 name: attributes, time and date words.
function rootEntries(img) {
  const bytesPerSector = img.readUInt16LE(11);
  const reserved = img.readUInt16LE(14);
  const fats = img[16];
  const rootCount = img.readUInt16LE(17);
  const fatSectors = img.readUInt16LE(22);
  const start = (reserved + fats * fatSectors) * bytesPerSector;
  const entries = {};
  for (let i = 0; i < rootCount; i++) {
    const e = img.subarray(start + 32 * i, start + 32 * (i + 1));
    if (e[0] === 0) break;
    if (e[0] === 0xe5 || e[11] === 0x0f) continue;
    const base = e.toString("latin1", 0, 8).trimEnd();
    const ext = e.toString("latin1", 8, 11).trimEnd();
    entries[ext ? `${base}.${ext}` : base] = { time: e.readUInt16LE(22), date: e.readUInt16LE(24) };
  }
  return entries;
}

// The batch's last line, on the console: the cases have all run.
const doneMark = "DATOMARK-CASES-DONE";

// One batch for all cases: output to a file on C: (not into the image),
// the status through an IF ERRORLEVEL chain, highest first.
const batch = ["@ECHO OFF"];
cases.forEach((c, i) => {
  batch.push(`DATOMARK.COM ${c.args} > C:\\OUT${i}.TXT`);
  for (const level of [4, 3, 2, 1]) batch.push(`IF ERRORLEVEL ${level} GOTO S${i}_${level}`);
  batch.push(`ECHO 0 > C:\\ST${i}.TXT`, `GOTO N${i}`);
  for (const level of [4, 3, 2, 1])
    batch.push(`:S${i}_${level}`, `ECHO ${level === 4 ? "4+" : level} > C:\\ST${i}.TXT`, `GOTO N${i}`);
  batch.push(`:N${i}`);
});
batch.push(`ECHO ${doneMark}`);

// A long autoexec crashes the emulator: it only mounts and calls the batch.
const conf = [
  "[cpu]", "cycles=max", ...(cpu !== null ? [`cputype=${cpu}`, "core=normal"] : []), "[autoexec]", "mount c .", "c:",
  "IMGMOUNT A C:\\FLOPPY.IMG -t floppy", "CALL C:\\CASES.BAT", "",
].join("\n");

// A pooled Node Buffer would hand over its whole pool: copy into a Uint8Array.
const bytes = (buffer) => new Uint8Array(buffer);

(async () => {
  const before = rootEntries(fs.readFileSync(image));
  let ci;
  try {
    ci = await emulators.dosboxXNode([
      { dosboxConf: conf, jsdosConf: { version: emulators.version } },
      { path: "DATOMARK.COM", contents: bytes(fs.readFileSync(comFile)) },
      { path: "CASES.BAT", contents: bytes(Buffer.from(batch.join("\r\n") + "\r\n", "latin1")) },
      { path: "FLOPPY.IMG", contents: bytes(fs.readFileSync(image)) },
    ]);
  } catch (e) {
    cannot_run(`the emulator does not start (${e.message})`);
  }
  // Wait for the batch's last line on the console. Asking the emulator's
  // files while it runs can crash it, and reading a file that is not
  // there yet never answers.
  const read = async (name) => Buffer.from(await ci.fsReadFile(name));
  const done = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), 60000);
    ci.events().onStdout((text) => {
      if (text.includes(doneMark) && !text.includes(`ECHO ${doneMark}`)) {
        clearTimeout(timer);
        resolve(true);
      }
    });
  });
  if (!done) {
    await ci.exit();
    // An old CPU that hangs on the program is the fault those sessions look for.
    if (cpu !== null) {
      console.log(`FAILED: the batch did not finish within a minute with cputype=${cpu}`);
      console.log("0 passed, 1 failed");
      process.exit(1);
    }
    cannot_run("the batch did not finish within a minute");
  }

  const after = rootEntries(await read("FLOPPY.IMG"));
  let passed = 0;
  let failed = 0;
  const check = (ok, what) => {
    if (ok) passed++;
    else {
      failed++;
      console.log(`FAILED: ${what}`);
    }
  };
  for (const [i, c] of cases.entries()) {
    const name = `DATOMARK ${c.args}`;
    const status = (await read(`ST${i}.TXT`)).toString("latin1").trim();
    check(status === String(c.status), `${name}: status ${status}, expected ${c.status}`);
    const out = (await read(`OUT${i}.TXT`)).toString("latin1");
    check(out === c.out, `${name}: output ${JSON.stringify(out)}, expected ${JSON.stringify(c.out)}`);
    if (c.file === null) {
      check(!("MISSING.TXT" in after), `${name}: created the file`);
      continue;
    }
    const want = c.words === null ? before[c.file] : { date: c.words[0], time: c.words[1] };
    const got = after[c.file];
    const hex = (w) => (w ? `${w.date.toString(16)} ${w.time.toString(16)}` : "no entry");
    check(got && got.date === want.date && got.time === want.time,
          `${name}: words ${hex(got)}, expected ${hex(want)}`);
  }
  await ci.exit();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})().catch((e) => {
  console.log(`DOS tests broke: ${e.stack}`);
  process.exit(1);
});
