#include "CheckFiles.h"

#include "Text.h"

void PrintFindings(const tFileVerdict& verdict, const std::string& name, const char* indent, FILE* out)
{
    for (const tFinding& finding : verdict.findings)
    {
        const std::string place = Shown(name) + (finding.line ? ":" + std::to_string(finding.line) : "");
        std::fprintf(out, "%s%s: %s: %s\n", indent, place.c_str(), finding.error ? "error" : "warning",
                     Shown(finding.text).c_str());
    }
}

std::string JsonFindings(const tFileVerdict& verdict)
{
    std::string text = "\"findings\": [";
    for (size_t i = 0; i < verdict.findings.size(); ++i)
    {
        const tFinding& finding = verdict.findings[i];
        text += (i ? ", " : "") + std::string("{\"line\": ") +
                (finding.line ? std::to_string(finding.line) : std::string("null")) +
                ", \"severity\": " + Json(finding.error ? "error" : "warning") + ", \"rule\": " + Json(finding.rule) +
                ", \"text\": " + Json(finding.text) + "}";
    }
    return text + "]";
}

int RunCheckFiles(const std::vector<std::string>& paths, bool json, FILE* out)
{
    const std::vector<tFileVerdict> files = ExamineFiles(paths);
    bool problems = false;
    if (json)
        std::fprintf(out, "{\"files\": [");
    for (size_t i = 0; i < files.size(); ++i)
    {
        const tFileVerdict& f = files[i];
        problems = problems || !f.indexed || !f.findings.empty();
        // As named: a backslash in a name given on Linux is no separator.
        const std::string& path = f.path;
        if (json)
        {
            std::fprintf(out,
                         "%s\n  {\"path\": %s, \"indexed\": %s, \"vendor\": %s, \"model\": %s, \"bridges\": %u, %s, "
                         "\"reason\": %s, %s}",
                         i ? "," : "", Json(path).c_str(), f.indexed ? "true" : "false", Json(f.vendor).c_str(),
                         Json(f.model).c_str(), static_cast<unsigned>(f.bridgeCount), JsonCode(f.code).c_str(),
                         Json(f.reason).c_str(), JsonFindings(f).c_str());
            continue;
        }
        std::fprintf(out, "%s\n", Shown(path).c_str());
        if (f.indexed)
            std::fprintf(out, "  used: %s %s, %u root-bus bridge%s\n", Shown(f.vendor).c_str(), Shown(f.model).c_str(),
                         static_cast<unsigned>(f.bridgeCount), f.bridgeCount == 1 ? "" : "s");
        else
            std::fprintf(out, "  %s: %s%s\n", f.scanFails ? "error" : "skipped", Shown(f.reason).c_str(),
                         f.code ? (" (" + DescribeCode(f.code) + ")").c_str() : "");
        PrintFindings(f, path, "  ", out);
    }
    if (json)
        std::fprintf(out, "\n]}\n");
    return problems ? 1 : 0;
}
