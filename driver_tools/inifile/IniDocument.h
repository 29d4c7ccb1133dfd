// The INI document engine: reads an INI file into heap records and finds
// values by section name and key. Plain functions over plain records; every
// allocation goes through platform/memoryallocation.h. Functions that can
// fail return 0 or one of the negative codes below. Inside, five pieces:
// the tokenizer (IniTokenizer.h: bytes to sections and items), the reader
// (IniReader.h: files and streams to the tokenizer), the growable document
// store (IniDocument.cpp: records, indexes, multi-line join), the compact
// read-only form, read straight from the tokenizer (IniCompact.cpp), and
// the writer (IniWriter.cpp).
//
// Reading rules (the file format vendors write against):
// - A UTF-8 byte-order mark is skipped; a UTF-16 or UTF-32 one rejects the
//   file (kBadEncoding).
// - Lines end at "\n", "\r" or a NUL byte; a CR LF pair is one line end, and
//   since empty lines carry nothing, any run of line ends just separates lines.
//   Lines have no length limit.
// - Leading white space is skipped. ";" at the start of a line makes it a
//   comment; there are no trailing comments.
// - "[name]" opens a section (white space inside the brackets is dropped, text
//   after "]" ignored). Items before the first section are ignored.
// - "key=value": the first "=" separates; white space around key and value is
//   dropped; a line without "=" or with an empty key is ignored, and so is an
//   empty value unless keepEmptyValues. A value longer than one character that
//   begins and ends with a double quote (single quote) loses both quotes.
// - With mergeDuplicates, a repeated section continues the first one and a
//   repeated key replaces the value in place (first position kept).
// - After reading, each run of items "tag Line1", "tag Line<n>", ... (n != 1,
//   decimal, at most 4294967295, same tag; IniJoin.h) becomes one item "tag"
//   whose value is the run's values joined in order (its quote is the one a writer needs
//   for that value). It takes the run's place and replaces no item: a key
//   also given plainly, or joined twice, is there twice, and lookups find
//   the first in the section's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/win32.h"

namespace ini
{
// Result codes.
constexpr int kBadEncoding = -3;       // the file starts with a UTF-16 or UTF-32 byte-order mark
constexpr int kOutOfMemory = -12;      // an allocation failed
constexpr int kNotFound = -22;         // the file cannot be opened and is not found
constexpr int kCannotOpen = -5001;     // the file exists but cannot be opened
constexpr int kReadError = -5002;      // reading the file failed
constexpr int kWriteError = -5003;     // the file cannot be created or written
constexpr int kNotWritable = -5004;    // a name, key or value the file format cannot hold
constexpr int kNotRegularFile = -5005; // the path names a device, pipe or other non-regular file
constexpr int kTooLarge = -5006;       // the file is larger than the caller's size limit
// The file cannot be opened just now: no descriptor, handle or stream is
// left, another process holds it locked, or the open failed with an I/O
// error. Like kReadError and kOutOfMemory, it says nothing about the file.
constexpr int kUnavailable = -5007;
// The document would not fit the compact form's 32-bit offsets (only the
// compact readers give it; the growable document holds any document).
constexpr int kNotCompact = -5008;

// ReadFile and ReadStream read files of any size unless given a limit.
constexpr uint64_t kNoSizeLimit = UINT64_MAX;

struct tOptions
{
    bool exactNames;        // names match byte for byte; otherwise ASCII case and outer white space are ignored
    bool mergeDuplicates;   // repeated sections continue, repeated keys replace in place
    bool stripDoubleQuotes; // "value" reads as value
    bool stripSingleQuotes; // 'value' reads as value
    bool colonSeparator;    // ":" and ":=" separate too; items before any header go to section "(null)"
    bool keepEmptyValues;   // "key=" gives an item with an empty value
};

// The engine's defaults: exactNames off, mergeDuplicates and
// stripDoubleQuotes on, the rest off.
tOptions DefaultOptions();

// Records: read their fields freely; change them only through the functions
// below, which keep the lookup indexes in step. A document's records and
// texts are cut from a space it owns (the first part inside the document's
// own block, more in chunks as it grows) and freed with it; only lists of
// more than a few entries, their indexes and items a setter replaced have
// blocks of their own. A short list is searched in order by hash; a longer
// one gets an index.
struct tItem
{
    const char* key;   // NUL-terminated, stored right after the item
    const char* value; // NUL-terminated, stored right after the key
    size_t keyLength;
    size_t valueLength;
    uint32_t hash; // of the key, under the document's name matching
    char quote;    // the quote character removed from the value, or 0
    bool ownBlock; // allocated on its own (a value a setter replaced)
};

struct tIndexSlot;
struct tSpaceChunk;
struct tDocument;

struct tSection
{
    const char* name; // NUL-terminated, stored right after the section
    size_t nameLength;
    uint32_t hash;
    bool joined;   // a multi-line join made an item, whose key may repeat another's
    tItem** items; // in order of first appearance
    size_t itemCount;
    size_t itemCapacity;
    tIndexSlot* index; // open addressing over item positions, or null; capacity is a power of two
    size_t indexCapacity;
    tDocument* document;
};

struct tDocument
{
    tSection** sections; // in order of first appearance
    size_t sectionCount;
    size_t sectionCapacity;
    tIndexSlot* index;
    size_t indexCapacity;
    tSection* cached; // the section the latest FindSection found
    tOptions options;
    // The record space: the free part of the current piece, the chunks
    // allocated so far and the size of the next one; the items with a block
    // of their own.
    char* spaceNext;
    char* spaceEnd;
    tSpaceChunk* chunks;
    size_t nextChunkSize;
    size_t ownBlocks;
    size_t inlineSpace; // bytes of record space inside the document's block
};

// An empty document with the default options, or with the given ones (fixed
// for the document's life), or null when out of memory.
tDocument* CreateDocument();
tDocument* CreateDocument(const tOptions& options);
// The same with `inlineSpace` bytes of record space in its own block (the
// others have 2048, which a small file fills without another allocation).
// With none, a file read into it gets one chunk of the size its records are
// expected to take: for documents that are kept long after they are read.
tDocument* CreateDocument(const tOptions& options, size_t inlineSpace);

// Frees every section and item, and the document; null is allowed.
void DestroyDocument(tDocument* document);

// Reads the file into the document, replacing its sections. Only a regular
// file is read: anything else (a pipe, a device) is kNotRegularFile, and the
// open itself never waits for a writer. A file of more than sizeLimit bytes
// is kTooLarge, whether its size says so at the open or it grows while read.
// Open failures (kNotFound, kCannotOpen, kUnavailable), kNotRegularFile, a
// size over the limit at the open and kBadEncoding leave the document
// unchanged; a later failure (kReadError, kOutOfMemory, kTooLarge) leaves
// what was read until then.
int ReadFile(tDocument* document, const WCHAR* path, uint64_t sizeLimit = kNoSizeLimit);
// The same by a UTF-8 path, which names the file its UTF-16 form names; one
// that is not valid UTF-8 is kNotFound.
int ReadFile(tDocument* document, const char* utf8Path, uint64_t sizeLimit = kNoSizeLimit);

// The same for a stream opened in binary mode, read from its current
// position; more than sizeLimit bytes from there on is kTooLarge.
int ReadStream(tDocument* document, FILE* stream, uint64_t sizeLimit = kNoSizeLimit);

// Whether a result of ReadFile says nothing about the file itself (lack of
// memory, descriptors or handles, a lock held elsewhere, an I/O error), so
// that reading it again later may succeed.
bool IsTransientFailure(int result);

// Writes the document so that reading the file back gives the same sections,
// items, values and quotes. Everything is checked before the file is touched:
// kNotWritable when the document holds something the format cannot express
// (see SetValue; also a key repeated in a section under mergeDuplicates),
// kWriteError when the file cannot be created or written.
int WriteFile(const tDocument* document, const WCHAR* path);
int WriteStream(const tDocument* document, FILE* stream);

// The first section with that name, or null. Null document or name: null.
tSection* FindSection(tDocument* document, const char* name);

// The first item of the section with that key, or null. Null section or key: null.
tItem* FindItem(const tSection* section, const char* key);

// ---- Compact form ----------------------------------------------------------
// A read-only document in one block of exactly the bytes it needs: a small
// header, the sections sorted by name, the items (32-bit offsets of their
// keys, each section's sorted by key) and the NUL-terminated texts, every
// value right after its key. It is read straight from the file, by the
// reading rules above, and keeps what FindSection and FindItem would find in
// a growable document read from the same bytes (the first section of each
// name and in it the first item of each key, after merging and joining),
// under the same name matching; the order of the file and the removed
// quotes are not kept.
struct tCompactDocument;
struct tCompactSection;

// Reads the file (as ReadFile reads it, with the same results) into a new
// compact document kept with `label` (a text of the caller's, such as the
// file's path; null keeps ""). `compact` gets what was read, also after a
// failed read: nothing when ReadFile would leave a document unchanged, what
// was read until then otherwise; it is null only when no block could be had
// for that (the result is then kOutOfMemory or the read's failure), or with
// kNotCompact, when the document would not fit 32-bit offsets.
int ReadCompactFile(const char* utf8Path, const tOptions& options, const char* label, uint64_t sizeLimit,
                    tCompactDocument*& compact);
// The same from a stream opened in binary mode, as ReadStream reads it.
int ReadCompactStream(FILE* stream, const tOptions& options, const char* label, uint64_t sizeLimit,
                      tCompactDocument*& compact);
// An empty compact document kept with `label`: 0, or kOutOfMemory (and null).
int CreateCompactDocument(const tOptions& options, const char* label, tCompactDocument*& compact);

// Frees the block; null is allowed.
void DestroyCompactDocument(tCompactDocument* compact);

// The section with that name, or null; null document or name: null.
const tCompactSection* FindCompactSection(const tCompactDocument* compact, const char* name);

// The value of the section's item with that key, or null; null section or
// key: null.
const char* FindCompactValue(const tCompactDocument* compact, const tCompactSection* section, const char* key);

// The label the document was read with; "" for a null document.
const char* CompactLabel(const tCompactDocument* compact);

// Sets the value of section/key, creating the section (at the end) and the
// item (at the end of its section) when missing; an existing item keeps its
// position. kNotWritable for what a file could not hold: an empty section
// name or key, a line end in any text, white space at either end of a name
// or key, "]" in a section name, "=" (or ":" with colonSeparator) in a key, a
// key starting with ";" or "[" or of the form "tag Line1", a value that would
// need quotes the options do not strip. kOutOfMemory on allocation failure.
int SetValue(tDocument* document, const char* section, const char* key, const char* value);
} // namespace ini
