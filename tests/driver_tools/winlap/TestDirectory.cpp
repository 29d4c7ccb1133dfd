#include "tests/driver_tools/winlap/TestDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace
{
std::string ToUtf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}
} // namespace

tTestDirectory::tTestDirectory()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;)
    {
        m_Root = fs::temp_directory_path() /
                 ("vedo-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::error_code error;
        if (fs::create_directory(m_Root, error))
            break;
        EXPECT_FALSE(error) << error.message();
        if (error)
            break;
    }
    m_Path = ToUtf8(m_Root / "");
}

tTestDirectory::~tTestDirectory()
{
    std::error_code error;
    fs::remove_all(m_Root, error);
}

fs::path tTestDirectory::NativePath(const std::string& relative) const
{
    return (m_Root / fs::u8path(relative)).make_preferred();
}

std::string tTestDirectory::PathOf(const std::string& relative) const
{
    return ToUtf8(NativePath(relative));
}

std::string tTestDirectory::Write(const std::string& relative, const std::string& contents) const
{
    const fs::path path = NativePath(relative);
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    EXPECT_TRUE(file.good()) << relative;
    return ToUtf8(path);
}

void tTestDirectory::MakeDirectory(const std::string& relative) const
{
    fs::create_directories(NativePath(relative));
}

void tTestDirectory::Remove(const std::string& relative) const
{
    fs::remove_all(NativePath(relative));
}

void WaitForFileClock()
{
    // Directory times come from a clock that advances in ticks of a few
    // milliseconds at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}
