// Seeded mutations of the small conformance vectors thrown at inspect, decode
// and restoreImage. Each call must throw VrkError or give exactly the image;
// the module's allocator must hold the same bytes after it as before; and no
// input may take more than 100 times the median time.
//
// Why "exactly the image" is the right oracle: the format ends with a CRC over
// its headers and the image it restores, checked on decoding, so damage that
// still decodes is damage the decoder did not read (bytes after the CRC word,
// stream padding) and gives the vector's own image; anything else would need a
// CRC collision, about one in 2^32 per input, and the seed is fixed.
// VRK_MUTATION_SEED and VRK_MUTATION_INPUTS run other inputs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as vrk from '../src/index.js';
import { wasm } from '../src/module.js';
import { cases, read } from './conformance.mjs';
import { random } from './seeded_random.mjs';

const seed = Number(process.env.VRK_MUTATION_SEED ?? 20240611);
const inputCount = Number(process.env.VRK_MUTATION_INPUTS ?? 100_000);
// Decoding time follows the pixels a header declares, and maxPixels is the caller's
// bound on those: capped near the vectors' size, a header grown to 65535 x 4096 is
// refused at once, and the timing rule measures how the decoder meets damage.
const maxPixels = 256 * 256;
const { ErrorCode, VrkError } = vrk;

// The container header as the format describes it, read here independently of
// the library: { code } of the failure the first checks give, or the fields.
function headerOf(bytes) {
  if (bytes.length < 12) return { code: ErrorCode.CANNOT_READ };
  if (bytes[0] !== 0xf4 || bytes[1] !== 0x1b) return { code: ErrorCode.INVALID_COMPRESSED_FILE };
  const headerSize = (bytes[8] << 8) | bytes[9];
  if (bytes.length < 12 + headerSize) return { code: ErrorCode.CANNOT_READ };
  const height = (bytes[4] << 8) | bytes[5];
  const width = (bytes[6] << 8) | bytes[7];
  const format = bytes[2] >> 2;
  const bytesPerPixel = bytes[2] & 3;
  const lossFactor = bytes[3] >> 4;
  const bitsPerSample = (bytes[3] & 15) + 8;
  const mode = bytes[10];
  if (height < 32 || width < 32) return { code: ErrorCode.INVALID_DIMENSION };
  if (format > 5 || bitsPerSample > 16 || lossFactor > 12) return { code: ErrorCode.INVALID_PARAMETERS };
  const wrongDepth = bytesPerPixel === 2 ? bitsPerSample === 8 : bitsPerSample !== 8;
  if (bytesPerPixel === 0 || format === 0 || format === 5 || wrongDepth || mode > 3) {
    return { code: ErrorCode.INVALID_COMPRESSED_FILE };
  }
  return {
    info: {
      width, height, channels: bytesPerPixel === 3 ? 3 : 1, bitsPerSample, bytesPerSample: bytesPerPixel === 2 ? 2 : 1,
      lossFactor, fast: (mode & 1) !== 0, graphics: (mode & 2) !== 0,
      format: ['', 'raw', 'sun_raster', 'pgm', 'ppm'][format], header: bytes.slice(12, 12 + headerSize),
    },
  };
}

function sameInfo(a, b) {
  return ['width', 'height', 'channels', 'bitsPerSample', 'bytesPerSample', 'lossFactor', 'fast', 'graphics', 'format']
    .every((key) => a[key] === b[key]) && Buffer.compare(a.header, b.header) === 0;
}

const bytesOf = (samples) => new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);

// Every small vector: both engines, both coders, lossy and lossless, 8 to 16 bits, grey and colour, all formats.
const sources = [...new Set(cases.map((c) => c.compressed))]
  .map((name) => ({ name, bytes: read(name) }))
  .filter(({ bytes }) => bytes.length <= 2600)
  .map((source) => {
    const image = vrk.decode(source.bytes);
    return { ...source, image, samples: bytesOf(image.data), file: vrk.restoreImage(source.bytes).file };
  });

// Each mutation returns the damaged bytes and whether the bytes the decoder reads are all unchanged.
const mutations = {
  cut(bytes, next) {
    return { bytes: bytes.slice(0, Math.floor(next() * bytes.length)) };
  },
  changedBytes(bytes, next) {
    const damaged = bytes.slice();
    const count = 1 + Math.floor(next() * 4);
    for (let i = 0; i < count; i += 1) damaged[Math.floor(next() * damaged.length)] = Math.floor(next() * 256);
    return { bytes: damaged, intact: Buffer.compare(damaged, bytes) === 0 };
  },
  flippedBit(bytes, next) {
    const damaged = bytes.slice();
    damaged[Math.floor(next() * damaged.length)] ^= 1 << Math.floor(next() * 8);
    return { bytes: damaged };
  },
  // A random container header of the right magic over the vector's body: often a
  // valid one, so the body is decoded as another image, shape or engine.
  randomHeader(bytes, next) {
    const damaged = bytes.slice();
    for (let i = 2; i < 12; i += 1) damaged[i] = Math.floor(next() * 256);
    if (next() < 0.7) { // plausible fields, the rest of the time anything
      damaged[2] = (1 + Math.floor(next() * 4)) << 2 | (1 + Math.floor(next() * 3));
      damaged[3] = Math.floor(next() * 13) << 4 | ((damaged[2] & 3) === 2 ? 1 + Math.floor(next() * 8) : 0);
      damaged[10] = Math.floor(next() * 4);
      if (next() < 0.5) damaged.set(bytes.subarray(8, 10), 8); // the original image header size
    }
    return { bytes: damaged };
  },
  // One field of the header set to an edge of its range.
  edgeField(bytes, next) {
    const damaged = bytes.slice();
    const edges = [[4, [0, 0x1f]], [4, [0, 0x20]], [4, [0xff, 0xff]], [6, [0, 0x1f]], [6, [0xff, 0xff]],
      [8, [0xff, 0xff]], [8, [0, 0]], [2, [0xff]], [2, [0x14 | 1]], [2, [0x0c]], [3, [0xd0]], [3, [0x0f]],
      [3, [0x01]], [10, [4]], [10, [0xff]], [11, [0xff]]];
    const [at, values] = edges[Math.floor(next() * edges.length)];
    damaged.set(values, at);
    return { bytes: damaged };
  },
  // The first strip record's two length codes made large: the streams run past the data or the code buffer.
  lengthCodes(bytes, next) {
    const damaged = bytes.slice();
    const at = 12 + ((bytes[8] << 8) | bytes[9]);
    const code = [0x3f, 0x7f, 0xff, 0xbf, 0xff, 0xff, 0xff];
    for (let i = 0; i < 8 && at + i < damaged.length; i += 1) {
      damaged[at + i] = next() < 0.5 ? code[Math.floor(next() * code.length)] : Math.floor(next() * 256);
    }
    return { bytes: damaged };
  },
  // A run of bytes removed from or inserted into the body: everything after it shifts.
  shifted(bytes, next) {
    const at = 12 + Math.floor(next() * (bytes.length - 12));
    const length = 1 + Math.floor(next() * 16);
    if (next() < 0.5) return { bytes: Uint8Array.from([...bytes.subarray(0, at), ...bytes.subarray(at + length)]) };
    const inserted = Array.from({ length }, () => Math.floor(next() * 256));
    return { bytes: Uint8Array.from([...bytes.subarray(0, at), ...inserted, ...bytes.subarray(at)]) };
  },
  // Bytes after the CRC word are not read: the image itself.
  appended(bytes, next) {
    const tail = Array.from({ length: 1 + Math.floor(next() * 64) }, () => Math.floor(next() * 256));
    return { bytes: Uint8Array.from([...bytes, ...tail]), intact: true };
  },
  // The magic and then noise, of the vector's length.
  noise(bytes, next) {
    const damaged = Uint8Array.from({ length: bytes.length }, () => Math.floor(next() * 256));
    damaged.set([0xf4, 0x1b]);
    return { bytes: damaged };
  },
};

const surfaces = {
  inspect: { call: (bytes) => vrk.inspect(bytes), same: (result, source) => sameInfo(result, source.image) },
  decode: {
    call: (bytes) => vrk.decode(bytes, { maxPixels }),
    same: (result, source) => sameInfo(result, source.image) &&
      Buffer.compare(bytesOf(result.data), source.samples) === 0,
  },
  restoreImage: {
    call: (bytes) => vrk.restoreImage(bytes, { maxPixels }),
    same: (result, source) => result.format === source.image.format && Buffer.compare(result.file, source.file) === 0,
  },
};

// The library's own failures on damaged data; OUT_OF_MEMORY would mean a damaged word sized an allocation.
const damageCodes = new Set([ErrorCode.CANNOT_READ, ErrorCode.INVALID_COMPRESSED_FILE, ErrorCode.INVALID_DIMENSION,
  ErrorCode.INVALID_PARAMETERS, ErrorCode.INCORRECT_CRC, ErrorCode.LIMIT_EXCEEDED, ErrorCode.UNSUPPORTED_IMAGE]);

function median(values) {
  const sorted = Float64Array.from(values).sort();
  return sorted[sorted.length >> 1];
}

test(`${inputCount} damaged inputs (seed ${seed}): VrkError or the image itself, no memory kept, no slow input`,
  () => {
    const next = random(seed);
    const kinds = Object.keys(mutations);
    const stats = Object.fromEntries(Object.keys(surfaces).map((name) => [name,
      { times: new Float64Array(inputCount), images: 0, codes: {} }]));
    const floor = 1; // ms: below this, timing is noise
    const slow = []; // the inputs over 100 x floor, the least any limit can be
    for (let n = 0; n < inputCount; n += 1) {
      const source = sources[n % sources.length];
      const kind = kinds[Math.floor(next() * kinds.length)];
      const { bytes, intact = false } = mutations[kind](source.bytes, next);
      const where = `input ${n} (${kind} of ${source.name}, seed ${seed})`;
      const header = headerOf(bytes);
      for (const [name, surface] of Object.entries(surfaces)) {
        const before = wasm._vrkjs_allocated_bytes();
        const start = performance.now();
        let result;
        let error;
        try {
          result = surface.call(bytes);
        } catch (thrown) {
          error = thrown;
        }
        const stat = stats[name];
        stat.times[n] = performance.now() - start;
        if (stat.times[n] > 100 * floor) slow.push({ n, name, source, kind, bytes });
        assert.equal(wasm._vrkjs_allocated_bytes(), before, `${name}: ${where} left memory allocated`);
        if (error !== undefined) {
          if (!(error instanceof VrkError)) throw new Error(`${name}: ${where} threw ${error}`, { cause: error });
          stat.codes[error.codeName] = (stat.codes[error.codeName] ?? 0) + 1;
          assert.ok(!intact, `${name}: ${where} refused a file whose read bytes are intact: ${error.message}`);
          // Until the header is whole and valid, every call gives the header's own failure.
          if (header.code !== undefined) assert.equal(error.code, header.code, `${name}: ${where}`);
          else assert.ok(name !== 'inspect' && damageCodes.has(error.code), `${name}: ${where}: ${error.codeName}`);
        } else if (name === 'inspect') {
          assert.ok(header.info && sameInfo(result, header.info), `inspect: ${where} read other header fields`);
        } else {
          assert.ok(surface.same(result, source), `${name}: ${where} gave another image`);
          stat.images += 1;
        }
      }
    }

    // A slow input stays slow when timed again; a busy machine's pause does not.
    for (const { n, name, source, kind, bytes } of slow) {
      const limit = 100 * Math.max(median(stats[name].times), floor);
      const retimed = [0, 1, 2].map(() => {
        const start = performance.now();
        try {
          surfaces[name].call(bytes);
        } catch {
          // only the time counts here
        }
        return performance.now() - start;
      });
      const best = Math.min(...retimed);
      assert.ok(best <= limit, `${name}: input ${n} (${kind} of ${source.name}) took ${best.toFixed(1)} ms, ` +
        `more than 100 x the median`);
    }
    for (const [name, { times, images, codes }] of Object.entries(stats)) {
      console.log(`${name}: ${inputCount} inputs, ${images} images, median ${median(times).toFixed(3)} ms, ` +
        `max ${Math.max(...times).toFixed(1)} ms, refused ${JSON.stringify(codes)}`);
    }
  });
