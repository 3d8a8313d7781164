// The private interface shared by the INI engine's files.
//
//   line_format.cpp   classifying lines and the reading loop
//   line_writers.cpp  the line writers
//   item.cpp          request checks, working copies, value conventions
//   single.cpp        single-shot read and write
//   document.cpp      the document model, loading and release
//   index.cpp         finding a document's sections and keys by name
//   lookup.cpp        reading, writing, removing and enumerating
//   save.cpp          saving a document through the temporary sibling
//
// The engine never holds a whole file: it reads through a window of
// INI_BUFFER_SIZE bytes and rewrites a file by building the new text in the
// sibling named after it with "_tmp" appended, then copying that back.
#ifndef KESTRUM_INI_INTERNAL_H
#define KESTRUM_INI_INTERNAL_H

#include <kestrum.h>

#include "ini/file_guard.h"

namespace kestrum::ini {

// ---------------------------------------------------------------------------
// Line format
// ---------------------------------------------------------------------------

constexpr int64_t INI_BUFFER_SIZE = 2048;  // the reading window and writers' scratch
constexpr const char INI_TEMP_SUFFIX[] = "_tmp";

// Kinds of line, as IniClassifyLine reports them.
constexpr long LINE_SECTION = 10;
constexpr long LINE_KEY = 11;
constexpr long LINE_COMMENT = 20;
constexpr long LINE_BLANK = 30;
constexpr long LINE_INVALID = 40;
constexpr long LINE_INCOMPLETE = 50;  // no line end in the window: read more

// Internal result codes; 0 is success. Exported functions turn any of them
// into their own failure result.
constexpr long INI_ERR_WRITE = 110;          // a stream write fell short
constexpr long INI_ERR_READ = 111;           // a counted read fell short, or a seek failed
constexpr long INI_ERR_OPEN = 112;           // the temporary file cannot be created
constexpr long INI_ERR_LINE_TOO_LONG = 200;  // a line does not fit the window or buffer

// What IniClassifyLine found; positions are relative to the classified text.
struct IniLineScan {
    long kind;            // one of the LINE_ kinds
    int64_t length;       // bytes of the line with its terminator (LINE_INCOMPLETE: the window)
    int64_t name_start;   // first byte of the section or key name; 0 while unset
    int64_t name_end;     // last byte of the name; -1 while unset
    int64_t value_start;  // first byte of a key's value; 0 while unset
    int64_t value_end;    // last byte of the value; -1 while unset
};

// Classifies the line at text, of which length bytes are valid; fills scan
// and returns the kind. Reads at most length bytes and changes none.
long IniClassifyLine(const char *text, int64_t length, IniLineScan *scan);

// The position of the first byte of the complete line at text (length
// bytes, its terminator included) that is not blank: the byte that decides
// its kind. -1 for a blank line.
int64_t IniFirstCharacter(const char *text, int64_t length);

// The longest lines the reading loop takes, terminator included. A line
// ended by CR LF may fill the window; one ended by LF alone needs one byte
// after it in the window, since the classifier never takes the window's
// last byte for a character; the last line of the file needs room for the
// CR LF that the refill appends after it.
constexpr int64_t INI_CRLF_LINE_LIMIT = INI_BUFFER_SIZE;
constexpr int64_t INI_LF_LINE_LIMIT = INI_BUFFER_SIZE - 1;
constexpr int64_t INI_LAST_LINE_LIMIT = INI_BUFFER_SIZE - 2;

// Keeps the window filled when the line at window_start (pending bytes) has
// no end in it; at the end of the file appends CR LF. Returns 0 or
// INI_ERR_LINE_TOO_LONG.
long IniRefillBuffer(MStream *stream, char *buffer, int64_t pending, int64_t line_offset,
                     int64_t file_size, int64_t *window_start, int64_t *window_count);

// The line reading loop over a stream opened for reading, in the caller's
// frame. The current line lies at buffer + window_start and at file offset
// line_offset.
struct IniReader {
    MStream *stream;       // the file being read
    char *buffer;          // INI_BUFFER_SIZE bytes, owned by the caller
    int64_t file_size;     // as measured when the stream was opened
    int64_t window_start;  // buffer offset of the current line
    int64_t window_count;  // valid bytes from window_start on
    int64_t line_offset;   // file offset of the current line
    int64_t last_length;   // length of the line handed out last; -1 before the first
};

constexpr long INI_END_OF_FILE = 1;  // IniReaderNext: no more lines

// Reads the first window of the stream.
void IniReaderStart(IniReader *reader, MStream *stream, char *buffer, int64_t file_size);

// Moves past the line handed out last and classifies the next one. Returns
// 0 with scan describing a complete line (its length clamped to the file),
// INI_END_OF_FILE after the last line, or an error code: the line is too
// long, or the file ended before its measured size.
long IniReaderNext(IniReader *reader, IniLineScan *scan);

// The line writers; buffer is INI_BUFFER_SIZE bytes of scratch and must not
// hold the key, value or name.

// Copies count bytes from source to target (adding CR LF when the copy does
// not end with it), then writes "key=value\r\n" unless key is null.
// Returns 0, INI_ERR_READ, INI_ERR_WRITE or INI_ERR_LINE_TOO_LONG.
long IniCopyAndWriteKey(char *buffer, const char *key, const char *value, MStream *source,
                        MStream *target, int64_t count);

// Writes "[name]\r\n". Returns 0, INI_ERR_WRITE or INI_ERR_LINE_TOO_LONG.
long IniWriteSectionHeader(char *buffer, const char *name, MStream *target);

// The longest section name that IniWriteSectionHeader writes, and the
// longest key and value together that IniCopyAndWriteKey writes.
constexpr int64_t INI_SECTION_NAME_LIMIT = INI_BUFFER_SIZE - 6;
constexpr int64_t INI_KEY_VALUE_LIMIT = INI_BUFFER_SIZE - 4;

// Copies the rest of source to target, adding CR LF when it does not end
// with it. Returns 0, INI_ERR_WRITE, or INI_ERR_READ when the copy ends
// before the source's size.
long IniCopyRemainder(char *buffer, MStream *source, MStream *target);

// A stream closed at the end of the scope.
class IniOpenStream {
public:
    explicit IniOpenStream(MStream *stream) : stream_(stream) {}
    ~IniOpenStream() {
        if (stream_ != nullptr) MStreamClose(stream_);
    }
    IniOpenStream(const IniOpenStream &) = delete;
    IniOpenStream &operator=(const IniOpenStream &) = delete;
    MStream *get() const { return stream_; }

private:
    MStream *stream_;
};

// The path followed by INI_TEMP_SUFFIX, on the heap (MMemFree); null when
// there is no memory.
char *IniMakeTempPath(const char *path);

// ---------------------------------------------------------------------------
// Item requests
// ---------------------------------------------------------------------------

// Fills work from item with trimmed names in one name block (section first,
// "default" for a null section; key null for a null key). Returns 1, or 0
// when the name block cannot be allocated (work->section is then null).
int IniPrepareItem(const MIniItem *item, MIniItem *work);

// Copies source to target without leading and trailing spaces and tabs.
void IniTrimName(const char *source, char *target);

// 1 when a read or write request names a key, has data, a known type and a
// size other than 0; else 0.
int IniCheckItem(const MIniItem *item);

// The working copy of one call: allocates the record and its name block,
// and on destruction frees both and hands work.size back to the caller's
// record (only if the record was allocated).
class IniWorkingCopy {
public:
    explicit IniWorkingCopy(MIniItem *item);
    ~IniWorkingCopy();
    IniWorkingCopy(const IniWorkingCopy &) = delete;
    IniWorkingCopy &operator=(const IniWorkingCopy &) = delete;

    // The prepared copy, or null when an allocation failed.
    MIniItem *get() const { return ready_ ? work_ : nullptr; }

private:
    MIniItem *item_;  // the caller's record
    MIniItem *work_;  // heap copy, or null
    bool ready_;      // the name block was allocated too
};

// Why the trimmed names of a write request would not read back as the same
// section and key, or its string value would add a line of its own.
enum class IniItemProblem {
    kNone,              // the request can be written
    kSectionLineBreak,  // CR or LF in the section name
    kSectionBracket,    // the section name begins or ends with "]"
    kKeyEmpty,          // no key, or only blanks
    kKeyLineBreak,      // CR or LF in the key
    kKeyStart,          // the key begins with "[", "#", ";" or "*"
    kKeyEquals,         // the key holds "="
    kValueLineBreak,    // CR or LF in a string value
};

// The first problem of work, in the order of the list above.
IniItemProblem IniFindItemProblem(const MIniItem *work);

// 1 when IniFindItemProblem finds none, else 0.
int IniItemWritable(const MIniItem *work);

// The longest path that a single-shot write takes: its temporary name and
// NUL would fit the window buffer, which once held them.
constexpr int64_t INI_WRITE_PATH_LIMIT = INI_BUFFER_SIZE - static_cast<int64_t>(sizeof(INI_TEMP_SUFFIX));

// Room for the text of any integer value, its NUL included.
constexpr int64_t INI_INTEGER_TEXT_SIZE = 16;

// Formats the low min(size, 4) bytes of work.data as an unsigned decimal
// into text (INI_INTEGER_TEXT_SIZE bytes).
void IniIntegerToText(const MIniItem *work, char *text);

// Converts the NUL-terminated text and stores the first min(size, 4) bytes
// of the result into work.data.
void IniTextToInteger(const char *text, const MIniItem *work);

// Stores length bytes of value and a NUL into work.data when they fit
// (length below work.size) and returns 1; else touches nothing and returns
// 0. work.size is left to the caller.
int IniStoreString(const MIniItem *work, const char *value, int64_t length);

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

constexpr int64_t INI_SECTIONS_PER_BLOCK = 8;
constexpr int64_t INI_KEYS_PER_BLOCK = 128;

// Entry states of sections and keys.
constexpr int64_t ENTRY_LOADED = 0;
constexpr int64_t ENTRY_MODIFIED = 1;  // keys only
constexpr int64_t ENTRY_ADDED = 2;
constexpr int64_t ENTRY_REMOVED = 3;
constexpr int64_t ENTRY_ADDED_REMOVED = 4;

struct IniKey {
    char *text;     // name, NUL, value, NUL in one allocation; null for a key never stored
    char *value;    // into text, just past the name's NUL
    int64_t start;  // loaded: file offset of the line; added: start of the following section
    int64_t end;    // loaded: offset past the line; added: end of the following section, or 0
    int64_t state;  // ENTRY_ state
    IniKey *next;   // next key of the section
};

struct IniSection {
    char *name;          // owned, never null
    int64_t start;       // file offset of the header line; 0 for an added section
    int64_t end;         // offset past the header line; 0 for an added section
    int64_t state;       // ENTRY_ state
    IniKey *first_key;   // head of the key list
    IniSection *next;    // next section of the document
};

struct IniSectionBlock {
    IniSection entries[INI_SECTIONS_PER_BLOCK];
    IniSectionBlock *next;
};

struct IniKeyBlock {
    IniKey entries[INI_KEYS_PER_BLOCK];
    IniKeyBlock *next;
};

// ---------------------------------------------------------------------------
// Name index (index.cpp)
// ---------------------------------------------------------------------------
//
// Finds sections and keys by name without walking the lists, so that a
// program reading every key of a large file stays linear. Names are hashed
// with ASCII letters folded, as MSCsICmp compares them. Sections are
// numbered in list order; entries of equal names are found in list order.
// Entries never leave the index: a search reports every state and its
// caller decides.
//
// The keys of a file cost the index little: the keys of one section's lines
// lie next to each other in the entry blocks, so when the load ends each
// section gets a small table of positions in that run, one to four bytes a
// slot. Keys that writes add go to a table of their own. A table holds the
// first entry of each name only; later ones are chained (sections) or
// looked for further on in the run (keys), so that a file repeating one
// name many times still loads in linear time.
//
// Growth happens only in the reserving calls, so an operation can make room
// first and then change the document knowing that filing cannot fail.

struct IniIndexedSection {
    IniSection *section;  // the section with this number
    IniKey *last_key;     // tail of its key list, with text or not; null while empty
    int64_t run_start;    // number of its first loaded key in the order of the entry blocks
    int64_t run_count;    // its loaded keys
    int64_t table;        // byte offset of its table of run positions in run_tables
    int64_t table_size;   // slots of that table; 0 without loaded keys
    int64_t next_same;    // number of the next section of the same name, or -1
    int64_t last_same;    // in the first section of a name: the last one of it
};

struct IniKeySlot {
    IniKey *key;        // null while the slot is free
    uint32_t hash;      // of the section's number and the folded name
    uint32_t section;   // the key's section number
};

// Tables inside the index itself, big enough for what the entry blocks
// inside the document hold, so that a small file needs no allocation for
// its index.
constexpr int64_t INI_INDEX_INNER_SECTIONS = INI_SECTIONS_PER_BLOCK;
constexpr int64_t INI_INDEX_INNER_SECTION_SLOTS = 16;
constexpr int64_t INI_INDEX_INNER_BLOCKS = 2;
constexpr int64_t INI_INDEX_INNER_RUN_BYTES = 4 * INI_KEYS_PER_BLOCK;
constexpr int64_t INI_INDEX_INNER_KEY_SLOTS = 64;

struct IniIndex {
    IniIndexedSection *sections;  // by number, that is in list order
    int64_t section_count;
    int64_t section_capacity;
    uint64_t *section_slots;      // hash << 32 | (number + 1); 0 is free
    int64_t section_slot_count;   // a power of two
    IniKeyBlock **blocks;         // the key blocks that hold loaded keys, in order
    int64_t block_count;
    int64_t block_capacity;
    int64_t loaded_keys;          // keys filed while loading
    unsigned char *run_tables;    // every section's table of run positions
    IniKeySlot *key_slots;        // keys that writes gave a text
    int64_t key_count;
    int64_t key_slot_count;       // a power of two
    IniIndexedSection inner_sections[INI_INDEX_INNER_SECTIONS];
    uint64_t inner_section_slots[INI_INDEX_INNER_SECTION_SLOTS];
    IniKeyBlock *inner_blocks[INI_INDEX_INNER_BLOCKS];
    unsigned char inner_run_tables[INI_INDEX_INNER_RUN_BYTES];
    IniKeySlot inner_key_slots[INI_INDEX_INNER_KEY_SLOTS];
};

// An empty index in its inner tables. The index must not move afterwards.
void IniIndexInit(IniIndex *index);

// Frees the index's memory and leaves it empty; the entries are not touched.
void IniIndexRelease(IniIndex *index);

// Makes room for that many more sections and added keys. False when memory
// ran out; the index is unchanged then.
bool IniIndexReserve(IniIndex *index, int64_t sections, int64_t keys);

// Files a section just appended to the document's list and returns its
// number. Needs reserved room.
int64_t IniIndexAddSection(IniIndex *index, IniSection *section);

// While loading: makes room for one more loaded key. False when memory ran
// out.
bool IniIndexReserveLoadedKey(IniIndex *index);

// While loading: counts the key just taken from block for the last section
// filed. Keys must come in the order of the blocks, each section's together.
// Needs reserved room.
void IniIndexAddLoadedKey(IniIndex *index, IniKeyBlock *block);

// Ends the load: builds the sections' tables of run positions. False when
// memory ran out.
bool IniIndexFinishLoad(IniIndex *index);

// Files a key of section number that a write has just given its text; keys
// of one section are filed in their list order. Needs reserved room.
void IniIndexAddKey(IniIndex *index, int64_t section, IniKey *key);

inline IniSection *IniIndexSection(const IniIndex *index, int64_t number) {
    return index->sections[number].section;
}

// Where the tail of the section's key list is kept, for IniAppendKey.
inline IniKey **IniIndexLastKey(IniIndex *index, int64_t number) { return &index->sections[number].last_key; }

// The last section of the list, or null.
inline IniSection *IniIndexLastSection(const IniIndex *index) {
    return index->section_count == 0 ? nullptr : index->sections[index->section_count - 1].section;
}

// The numbers of the sections of one name, in list order, whatever their
// state.
class IniSectionMatches {
public:
    IniSectionMatches(const IniIndex *index, const char *name);
    // The next number, or -1 after the last.
    int64_t Next();

private:
    const IniIndex *index_;
    int64_t number_;  // the number to report next; -1 when done
};

// The keys of one name in one section that have a text, in list order,
// whatever their state: the loaded ones, then the added ones.
class IniKeyMatches {
public:
    IniKeyMatches(const IniIndex *index, int64_t section, const char *name);
    // The next key, or null after the last.
    IniKey *Next();

private:
    IniKey *NextLoaded();
    IniKey *NextAdded();

    const IniIndex *index_;
    const char *name_;
    uint64_t name_hash_;
    uint32_t section_;
    uint32_t hash_;    // in the table of added keys
    bool loaded_;      // still in the section's run
    int64_t slot_;     // the slot to look at next; -1 when done
    int64_t further_;  // in the run: the position to look at next, or -1 before the first
};

// The number of the first section of the name in list order, or -1.
int64_t IniIndexFirstSection(const IniIndex *index, const char *name);

// The first key with a text of that name in the section, or null.
IniKey *IniIndexFirstKey(const IniIndex *index, int64_t section, const char *name);

// The live search of reads: the first live key with a text of that name in
// the first live section of that name that has one, or null.
IniKey *IniIndexLiveKey(const IniIndex *index, const char *section_name, const char *key_name);

}  // namespace kestrum::ini

// The record behind an MIniDocument handle.
struct MIniDocument {
    MStream *source;                                        // the file, open while the document lives
    char *buffer;                                           // INI_BUFFER_SIZE bytes: window and scratch
    char *temp_path;                                        // the path followed by "_tmp"
    kestrum::ini::IniSection *first_section;                // head of the section list
    kestrum::ini::IniSection *enum_cursor;                  // next section to enumerate
    kestrum::ini::IniSectionBlock section_block;            // first block of sections
    kestrum::ini::IniKeyBlock key_block;                    // first block of keys
    kestrum::ini::IniSectionBlock *current_section_block;  // where the next section comes from
    kestrum::ini::IniKeyBlock *current_key_block;          // where the next key comes from
    int64_t section_block_used;                             // 0 to INI_SECTIONS_PER_BLOCK
    int64_t key_block_used;                                 // 0 to INI_KEYS_PER_BLOCK
    int64_t dirty;                                          // 1 once a write or removal succeeded
    kestrum::ini::IniFileStamp stamp;                       // the file's text as loaded
    kestrum::ini::IniIndex index;                           // the entries by name, kept by every edit
};

namespace kestrum::ini {

// Takes a section entry from the document's blocks and links it after
// *cursor (or sets *cursor when it is null). Returns 1, or 0 when a new
// block could not be allocated; name then still belongs to the caller.
int IniAddSection(IniSection **cursor, char *name, int64_t start, int64_t end, MIniDocument *document);

// The same for a key entry.
int IniAddKey(IniKey **cursor, char *text, char *value, int64_t state, int64_t start, int64_t end,
              MIniDocument *document);

// Adds a section at the end of the document's list, after *last (null for
// an empty list), and makes it *last and, for an empty list, the head.
// Returns the entry, or null as IniAddSection fails.
IniSection *IniAppendSection(MIniDocument *document, IniSection **last, char *name, int64_t start,
                             int64_t end);

// Adds a key at the end of the section's key list in the same way.
IniKey *IniAppendKey(MIniDocument *document, IniSection *section, IniKey **last, char *text, char *value,
                     int64_t state, int64_t start, int64_t end);

// A document of the text that source reads from its start, without a
// temporary path; the document takes source over (closed on failure too).
// Null on failure.
MIniDocument *IniLoadSource(MStream *source);

// Writes and removes as MIniWriteS and MIniRemoveS do, with a prepared
// working copy (IniPrepareItem). Return 1 or 0 as they do.
int64_t IniDocumentWrite(MIniDocument *document, const MIniItem *work);
int64_t IniDocumentRemove(MIniDocument *document, const MIniItem *work);

// Applies the changes of changed, a document whose file changed after it
// was loaded, to current, a document of the file's text now, as further
// writes and removals: the final value of every key it wrote, and the
// removal of every key and section it removed. False when one of them
// failed.
bool IniReplayChanges(const MIniDocument *changed, MIniDocument *current);

// Frees every entry's texts, closes source if still open, frees the
// buffers, the further blocks and the record. Writes no file.
void IniReleaseDocument(MIniDocument *document);

}  // namespace kestrum::ini

#endif  // KESTRUM_INI_INTERNAL_H
