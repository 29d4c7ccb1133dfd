// Support bundles of any text: whatever the reader accepts is written back
// in a form that reads back as the same bundle and is written alike again
// (the form is stable), and the input's bytes, kept as a file's text and as
// a fact of a bundle, come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge_libraries/simulator/Topology.h"
#include "tools/chassis-report/Bundle.h"

namespace
{
bool Same(const bundle::tBundle& a, const bundle::tBundle& b)
{
    return a.facts == b.facts && a.entries == b.entries && a.hasTopology == b.hasTopology && a.topology == b.topology;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    bundle::tBundle read;
    if (bundle::ParseBundle(text, read, error))
    {
        const std::string written = bundle::FormatBundle(read);
        bundle::tBundle again;
        if (!bundle::ParseBundle(written, again, error) || !Same(read, again) || bundle::FormatBundle(again) != written)
            std::abort();
        // The replay reads its topology with the simulator's reader.
        qmsim::tTopology topology;
        qmsim::ParseTopology(read.topology, topology, error);
    }
    else if (error.compare(0, 5, "line ") != 0)
        std::abort();

    // Any bytes as a file's text, its name and a setting.
    bundle::tBundle made;
    bundle::tEntry entry;
    entry.name =
        text.empty() || text.find_first_of(std::string("/\0", 2)) != std::string::npos || text == "." || text == ".."
            ? "x.ini"
            : text;
    entry.content = text;
    entry.size = text.size();
    made.entries.push_back(entry);
    made.facts.push_back({"setting", text});
    made.hasTopology = true;
    made.topology = text;
    bundle::tBundle back;
    if (!bundle::ParseBundle(bundle::FormatBundle(made), back, error) || !Same(made, back))
        std::abort();
    return 0;
}
