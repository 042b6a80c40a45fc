// What the library's errors mean for someone opening a file, shown under the
// library's own message. Keyed by the code's name (VrkError's codeName), one
// line for each of the library's fixed errors, those only encoding meets included.

const explanations = Object.freeze({
  UNSUPPORTED_IMAGE: 'The original image\'s header, kept inside the file, cannot be read: the file is damaged, ' +
    'or was made by a newer version.',
  CANNOT_OPEN_INPUT: 'The file could not be opened.',
  CANNOT_OPEN_OUTPUT: 'The file to write could not be created.',
  CANNOT_READ: 'The file is incomplete: it ends before the image does.',
  CANNOT_WRITE: 'The output could not be written.',
  INVALID_COMPRESSED_FILE: 'This is not a vrk file, or it was made by a newer version.',
  INVALID_DIMENSION: 'The file gives the image a size no vrk image has (under 32 pixels a side): ' +
    'the file is damaged.',
  INVALID_PARAMETERS: 'The file holds settings or data out of the range vrk writes: the file is damaged, ' +
    'or was made by a newer version.',
  INCORRECT_CRC: 'The file is damaged or incomplete: the decoded image does not match its checksum.',
  IMAGE_TOO_LARGE: 'The original image holds more data than its header says.',
  CANNOT_CLOSE_IMAGE: 'The file could not be finished.',
  OUT_OF_MEMORY: 'There is not enough memory to decode this image here.',
  LIMIT_EXCEEDED: 'The image is larger than this viewer opens (at most 16384 × 16384 pixels).',
  OUTPUT_EXISTS: 'A file of that name exists already.',
  INVALID_ARGUMENT: 'The viewer asked the library for something it cannot do: a fault in the viewer, ' +
    'not in the file.',
  BUFFER_TOO_SMALL: 'The viewer gave the library too little room for the image: a fault in the viewer, ' +
    'not in the file.',
});

/** The plain meaning of a library error's code name, or null for other errors. */
export function explainError(codeName) {
  return Object.hasOwn(explanations, codeName) ? explanations[codeName] : null;
}
