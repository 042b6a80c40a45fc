// Reads one frame of a zarr v2 array whose chunks are vrk images, over fetch.
// Only what the vrk codec writes is accepted: C order, no filters, grey or
// RGB samples of one or two bytes, chunks that take one frame (or a tile of
// it) and all its channels.

const dtypes = {
  '|u1': { Array: Uint8Array, bytes: 1, signed: false },
  '<u2': { Array: Uint16Array, bytes: 2, signed: false },
  '|i1': { Array: Int8Array, bytes: 1, signed: true },
  '<i2': { Array: Int16Array, bytes: 2, signed: true },
};

export class ZarrError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ZarrError';
  }
}

function directoryUrl(url) {
  const base = new URL(url);
  if (!base.pathname.endsWith('/')) base.pathname += '/';
  return base;
}

// Which axes are frames, rows, columns and channels: (H,W), (N,H,W), (H,W,3), (N,H,W,C).
function layout(shape) {
  if (shape.length === 2) return { frameAxis: -1, rowAxis: 0, channelAxis: -1 };
  // A vrk image is at least 32 wide, so a last axis of 3 is colour, not columns.
  if (shape.length === 3) return shape[2] === 3 ? { frameAxis: -1, rowAxis: 0, channelAxis: 2 }
    : { frameAxis: 0, rowAxis: 1, channelAxis: -1 };
  if (shape.length === 4 && (shape[3] === 1 || shape[3] === 3)) return { frameAxis: 0, rowAxis: 1, channelAxis: 3 };
  throw new ZarrError(`an array of shape (${shape.join(', ')}) is not grey or RGB images`);
}

// vrk images have sides of 32 to 65535 pixels, and every chunk is one (edge chunks padded).
const minSide = 32;
const maxSide = 65535;

// A list of `lengths[0]` to `lengths.at(-1)` whole numbers from 1, or a message saying what is wrong with it.
function sizes(name, value, lengths) {
  const text = JSON.stringify(value) ?? String(value);
  const [fewest, most] = [lengths[0], lengths.at(-1)];
  if (!Array.isArray(value) || value.length < fewest || value.length > most) {
    return `${name} ${text} is not a list of ${fewest === most ? fewest : `${fewest} to ${most}`} sizes`;
  }
  const bad = value.find((n) => !Number.isSafeInteger(n) || n < 1);
  if (bad === undefined) return null;
  return `${name} ${text} holds ${JSON.stringify(bad) ?? bad}: each size must be a whole number from 1`;
}

/**
 * Reads an array's .zarray and checks that this reader can show it, before anything is
 * sized by its words: frames of at most maxPixels pixels, chunks that can be vrk images.
 */
export async function openZarrArray(url, { maxPixels }) {
  const base = directoryUrl(url);
  const response = await fetch(new URL('.zarray', base));
  if (!response.ok) throw new ZarrError(`no zarr array at ${base} (HTTP ${response.status} for .zarray)`);
  let meta;
  try {
    meta = await response.json();
  } catch {
    throw new ZarrError(`${base}.zarray is not JSON`);
  }
  if (typeof meta !== 'object' || meta === null || Array.isArray(meta)) {
    throw new ZarrError(`${base}.zarray is not a JSON object`);
  }
  if (meta.zarr_format !== 2) throw new ZarrError(`zarr format ${meta.zarr_format} is not supported, only 2`);
  if (meta.compressor?.id !== 'vrk') {
    throw new ZarrError(`the array's compressor is ${JSON.stringify(meta.compressor?.id ?? null)}, not vrk`);
  }
  if (meta.filters?.length) throw new ZarrError('arrays with filters are not supported');
  if (meta.order !== 'C') throw new ZarrError(`order ${meta.order} is not supported, only C`);
  // Own keys only: "constructor" is no dtype.
  const dtype = typeof meta.dtype === 'string' && Object.hasOwn(dtypes, meta.dtype) ? dtypes[meta.dtype] : null;
  if (!dtype) {
    const text = JSON.stringify(meta.dtype) ?? meta.dtype;
    throw new ZarrError(`dtype ${text} is not one vrk stores (|u1, <u2, |i1 or <i2)`);
  }
  // Chunk keys become paths: any other separator could lead outside the array ("/../").
  const separator = meta.dimension_separator ?? '.';
  if (separator !== '.' && separator !== '/') {
    throw new ZarrError(`dimension_separator ${JSON.stringify(separator)} is not "." or "/"`);
  }
  const { shape, chunks } = meta;
  const shapeProblem = sizes('shape', shape, [2, 4]) ?? sizes('chunks', chunks, [shape.length]);
  if (shapeProblem) throw new ZarrError(shapeProblem);
  const axes = layout(shape);
  const [height, width] = shape.slice(axes.rowAxis, axes.rowAxis + 2);
  const [tileHeight, tileWidth] = chunks.slice(axes.rowAxis, axes.rowAxis + 2);
  if (width * height > maxPixels) {
    throw new ZarrError(`a frame of ${width} x ${height} pixels is more than this viewer shows (${maxPixels} pixels)`);
  }
  // Also bounds the number of chunks a frame is read from.
  if (tileWidth < minSide || tileHeight < minSide || tileWidth > maxSide || tileHeight > maxSide) {
    throw new ZarrError(`chunks of ${tileWidth} x ${tileHeight} pixels cannot be vrk images ` +
      `(${minSide} to ${maxSide} pixels a side)`);
  }
  if (tileWidth * tileHeight > maxPixels) {
    throw new ZarrError(`chunks of ${tileWidth} x ${tileHeight} pixels are more than this viewer decodes ` +
      `(${maxPixels} pixels)`);
  }
  const channels = axes.channelAxis < 0 ? 1 : shape[axes.channelAxis];
  if (axes.frameAxis >= 0 && chunks[axes.frameAxis] !== 1) throw new ZarrError('each chunk must hold one frame');
  if (axes.channelAxis >= 0 && chunks[axes.channelAxis] !== channels) {
    throw new ZarrError('each chunk must hold all channels');
  }
  if (channels === 3 && dtype.bytes !== 1) throw new ZarrError('colour arrays must have one byte per sample');
  return {
    url: base.href,
    meta,
    dtype,
    ...axes,
    frames: axes.frameAxis < 0 ? 1 : shape[axes.frameAxis],
    height,
    width,
    channels,
    tileHeight,
    tileWidth,
    separator,
    // The codec stores signed samples with their sign bit flipped.
    flip: meta.compressor.signed === true ? (dtype.bytes === 1 ? 0x80 : 0x8000) : 0,
  };
}

function chunkKey(array, frame, tileRow, tileColumn) {
  const index = new Array(array.meta.shape.length).fill(0);
  if (array.frameAxis >= 0) index[array.frameAxis] = frame;
  index[array.rowAxis] = tileRow;
  index[array.rowAxis + 1] = tileColumn;
  return index.join(array.separator);
}

async function fetchChunk(url) {
  const response = await fetch(url);
  if (response.status === 404) return null; // never written: the fill value
  if (!response.ok) throw new ZarrError(`cannot read chunk ${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * Reads frame `frame`, each chunk's headers read with codec.inspect(bytes) and, when they
 * are the array's chunk shape, its samples with codec.decode(bytes) (vrk's calls):
 * { data (typed array of the dtype, rows top to bottom, channels interleaved),
 *   compressedBytes, chunks: [{ key, info }] of the chunks found }.
 */
export async function readFrame(array, frame, codec) {
  if (!Number.isInteger(frame) || frame < 0 || frame >= array.frames) {
    throw new ZarrError(`frame ${frame} is out of range: the array has ${array.frames} frame(s), from 0`);
  }
  const { width, height, channels, tileWidth, tileHeight, dtype, flip } = array;
  const rowLength = width * channels;
  const frameData = new dtype.Array(height * rowLength);
  // Samples are handled as their unsigned bits; the signed view shares them.
  const bits = dtype.bytes === 1 ? new Uint8Array(frameData.buffer) : new Uint16Array(frameData.buffer);
  const fill = Number(array.meta.fill_value ?? 0);
  if (fill !== 0) bits.fill(fill & (dtype.bytes === 1 ? 0xff : 0xffff));

  const tiles = [];
  for (let row = 0; row * tileHeight < height; row += 1) {
    for (let column = 0; column * tileWidth < width; column += 1) tiles.push({ row, column });
  }
  const fetched = await Promise.all(tiles.map(({ row, column }) =>
    fetchChunk(new URL(chunkKey(array, frame, row, column), array.url))));

  let compressedBytes = 0;
  const found = [];
  tiles.forEach(({ row, column }, t) => {
    const bytes = fetched[t];
    if (bytes === null) return;
    const key = chunkKey(array, frame, row, column);
    // Checked on the headers alone: a chunk claiming a larger image is refused before decode sizes anything by it.
    const info = codec.inspect(bytes);
    if (info.width !== tileWidth || info.height !== tileHeight || info.channels !== channels ||
      info.bytesPerSample !== dtype.bytes) {
      throw new ZarrError(`chunk ${key} holds a ${info.width} x ${info.height} image of ${info.channels} ` +
        `channel(s), ${info.bytesPerSample} byte(s) per sample; the array's chunks are ${tileWidth} x ` +
        `${tileHeight}, ${channels} channel(s), ${dtype.bytes} byte(s)`);
    }
    const image = codec.decode(bytes);
    compressedBytes += bytes.byteLength;
    found.push({ key, info: image });
    // Edge chunks are padded to the full chunk size: copy only what lies inside the frame.
    const top = row * tileHeight;
    const left = column * tileWidth;
    const rows = Math.min(tileHeight, height - top);
    const span = Math.min(tileWidth, width - left) * channels;
    for (let y = 0; y < rows; y += 1) {
      const source = image.data.subarray(y * tileWidth * channels, y * tileWidth * channels + span);
      const start = (top + y) * rowLength + left * channels;
      if (flip === 0) {
        bits.set(source, start);
      } else {
        for (let i = 0; i < span; i += 1) bits[start + i] = source[i] ^ flip;
      }
    }
  });
  return { data: frameData, compressedBytes, chunks: found };
}
