// What the driver will make of each chassis description file of a directory:
// listed, read and judged by the driver's own scan and description class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "hardware_database/iPxiDeviceIni.h"

// One thing about a file that the driver does not say: an error (the driver
// will not use the file, or discovery stops at this entry) or a warning (the
// driver uses it, likely not as meant).
struct tFinding
{
    uint32_t line = 0; // from 1; 0 for the whole file
    bool error = false;
    std::string rule; // a short name for scripts and tests
    std::string text; // a sentence for people
};

struct tFileVerdict
{
    std::string path;
    bool indexed = false;   // the driver serves this file's vendor and model
    bool scanFails = false; // not skipped: reading it failed for a reason that passes
    std::string vendor;     // when the file names one
    std::string model;
    uint32_t bridgeCount = 0;       // root-bus bridges the driver counts
    int32_t code = 0;               // why the file is left out, when it is
    std::string reason;             // a sentence for people
    std::vector<tFinding> findings; // what else is likely wrong, in line order
    // The description object as the driver opened it; that of an indexed
    // file is the one the driver would use.
    boost::shared_ptr<iPxiDeviceIni> description;
};

struct tInstallation
{
    std::string directory; // the description directory, as the driver forms it
    int32_t code = 0;      // an error reading the registry or listing the directory
    std::string reason;
    std::vector<tFileVerdict> files; // in the driver's listing order
};

// `installDirectory` empty: the installation directory from the registry,
// as the driver reads it; otherwise that directory, with or without its
// trailing separator. With `nearNames`, the files the driver leaves out
// although a Windows search for *.ini may find them (an extension that
// only begins with ".ini", as "QX-1084.ini~") follow as skipped, with why.
tInstallation ExamineInstallation(const std::string& installDirectory, bool nearNames = false);

// The files as the driver's scan would read them were they installed
// together: those of one directory in the order its listing gives them (the
// order that decides which of two files of one model is used), directories
// in the order they come. The verdicts come in the order given, each file
// once.
std::vector<tFileVerdict> ExamineFiles(const std::vector<std::string>& paths);
