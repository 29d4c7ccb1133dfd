// The chassis driver as a host application sees it: loaded by path, its
// exports resolved by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vedovodiv.h"

class cDriver
{
public:
    using tGetCount = int32_t(VEDOVODIV_CALL*)(const char*, const char*, int32_t*);
    using tGetRootBus = int32_t(VEDOVODIV_CALL*)(const char*, const char*, uint32_t, uint32_t, uint32_t*);
    using tUpdateCache = int32_t(VEDOVODIV_CALL*)();

    // A model to ask for; `installed`: one of the installation's models,
    // which QMPXI_Chassis_UpdateCache discovers.
    struct tQuestion
    {
        std::string vendor;
        std::string model;
        bool installed = false;
    };
    // What the driver gives for one model.
    struct tAnswer
    {
        int32_t code = 0;
        std::vector<std::vector<uint32_t>> chassis;
    };

    // The driver installed beside this program (on Linux also in the
    // installed library directory, or in ../lib).
    static std::string DefaultPath();

    // Loads the library; on failure `error` says why.
    bool Load(const std::string& path, std::string& error);

    // Discovers the model through the exports: the count, then every root
    // bus of every chassis. Returns the code of PXISA_Chassis_GetCount.
    int32_t Query(const std::string& vendor, const std::string& model,
                  std::vector<std::vector<uint32_t>>& chassis) const;

    // The answers Query gives for each model, with the tree read once where
    // that gives the same answers: with more than one installed model, one
    // QMPXI_Chassis_UpdateCache, which runs each installed model's discovery
    // as PXISA_Chassis_GetCount runs it, all over one session, and then the
    // cached calls. Only when it returns 0 (no model's discovery failed or
    // warned, so no GetCount would have either) are its results used;
    // otherwise, for a driver without the two extras and for a model not
    // installed (-313331, which UpdateCache never asks for), each model is
    // asked with Query.
    std::vector<tAnswer> QueryAll(const std::vector<tQuestion>& questions) const;

    tGetCount GetCount = nullptr;
    tGetRootBus GetRootBusNumber = nullptr;
    // This driver's own extras; null in a driver without them.
    tUpdateCache UpdateCache = nullptr;
    tGetCount GetCountNoCache = nullptr;

private:
    // Every root bus of each of the first `count` chassis of the model's
    // latest discovery.
    void CachedChassis(const std::string& vendor, const std::string& model, int32_t count,
                       std::vector<std::vector<uint32_t>>& chassis) const;
};
