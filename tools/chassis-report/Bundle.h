// The support bundle that `chassis-report record --bundle` writes and
// `--replay` reads: one text file holding what the desk needs to reproduce a
// customer's report (the PCI bridge tree as a topology, the files of the
// description directory as they are, the registry value the driver read,
// versions, platform and settings). This unit is the file's form only; what
// goes into it and what a replay makes of it are in CaseBundle.h.
//
// The form, line by line (a line may end in CR LF; a byte-order mark before
// the first line is skipped):
//
//   vedovodiv-bundle 1                 the first line, always
//   # ...                              a comment; blank lines are ignored
//   KEYWORD VALUE                      a fact (kFactKeywords)
//   file NAME                          an entry of the description directory,
//   kind directory | kind other        not a regular file
//   unreadable REASON                  a file that could not be read
//   size N                             its size in bytes
//   mode OOOO                          its permission bits, in octal
//   | TEXT                             its content, one line a line ("|" alone
//                                      for an empty one); the text's line
//                                      feed is implied
//   \ no line end                      the last line has no line feed
//   end
//   topology                           the PCI bridge tree, a topology file of
//   size N                             the simulated bridge library, as a
//   | TEXT ...                         file's content
//   end
//
// Values, names and content lines are the bytes as they are, but a control
// character (C0, DEL, C1), a byte that is not part of valid UTF-8, "%", the
// byte-order mark U+FEFF and a space that ends the line are written %HH, one
// per byte: the file is valid UTF-8, shows nothing a terminal acts on, keeps
// every byte of a description of any encoding, and survives an editor that
// trims line ends or changes them to CR LF (its sizes say whether anything
// else was changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bundle
{
constexpr char kFirstLine[] = "vedovodiv-bundle 1";
// As large as the topology files and lspci outputs the tool reads.
constexpr std::size_t kMaxBundleBytes = std::size_t{64} << 20;
// The content of a file is kept up to this size: the most a description may
// have. Of a larger file only its size is kept.
constexpr uint64_t kMaxKeptBytes = 4u << 20;
// No description directory holds more entries; a replay makes each.
constexpr std::size_t kMaxEntries = 10000;

// The facts a bundle may hold; "setting" and "registry-value" may come more
// than once, every other at most once.
//   recorded TIME                       when, in UTC
//   platform TEXT                       the system the tool ran on
//   tool VERSION                        chassis-report's version
//   driver VERSION                      the driver's version ("unknown" for a
//                                       file that names none)
//   driver-file PATH                    and its file
//   bridge-library VERSION              the same of the PCI bridge library
//   bridge-library-file PATH
//   setting NAME=VALUE                  an environment variable of the driver
//                                       or the bridge libraries
//   registry-file PATH                  (Linux) the registry file read
//   registry-value KEY\NAME TYPE DATA   a registry value the driver reads, with
//                                       its type (REG_SZ, ..., or "absent") and
//                                       its bytes (a text without its NUL)
//   registry-error TEXT                 why the registry could not be read
//   installation PATH                   the description directory
//   installation-error TEXT             why it could not be listed
//   tree-error TEXT                     why the PCI tree could not be read
extern const char* const kFactKeywords[];

struct tFact
{
    std::string keyword;
    std::string value;
    bool operator==(const tFact& other) const { return keyword == other.keyword && value == other.value; }
};

enum class tKind : uint8_t
{
    file,
    directory,
    other, // neither a regular file nor a directory: a pipe, a device, a socket
    unreadable,
};

struct tEntry
{
    std::string name; // within the description directory
    tKind kind = tKind::file;
    uint64_t size = 0; // of a file
    bool hasMode = false;
    unsigned mode = 0;
    std::string content; // of a file of at most kMaxKeptBytes
    std::string reason;  // why an unreadable file could not be read

    bool operator==(const tEntry& other) const
    {
        return name == other.name && kind == other.kind && size == other.size && hasMode == other.hasMode &&
               mode == other.mode && content == other.content && reason == other.reason;
    }
};

struct tBundle
{
    std::vector<tFact> facts; // in their order
    std::vector<tEntry> entries;
    bool hasTopology = false;
    std::string topology;
    // Where the topology's first line is in the bundle (set by ParseBundle).
    std::size_t topologyLine = 0;

    // The value of the first fact of `keyword`; null without one.
    const std::string* Fact(const char* keyword) const;
};

// Whether `text` is a bundle rather than a topology file: its first line
// names the form.
bool IsBundle(const std::string& text);

// The bundle's text. Reads back as `bundle` with ParseBundle.
std::string FormatBundle(const tBundle& bundle);

// Reads a bundle. False, with "line N: what is wrong" in `error`, for one
// not of the form above, larger than kMaxBundleBytes or with more than
// kMaxEntries entries; words of the file
// quoted in `error` are its own bytes (the caller shows them escaped), cut
// to a few dozen.
bool ParseBundle(const std::string& text, tBundle& bundle, std::string& error);
} // namespace bundle
