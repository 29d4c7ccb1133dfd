/* Vedovodiv: chassis driver of PXI Express chassis for the chassis description
 * interface of the PXI standard.
 *
 * Every function returns a status code: 0 for success, negative for an error,
 * positive for a warning. Vendor and model are NUL-terminated texts compared
 * byte for byte with the installed chassis descriptions. Indexes are 1-based.
 * Usable from C (C89 on) and C++. The manual page vedovodiv(3) has it all. */
#ifndef VEDOVODIV_H
#define VEDOVODIV_H

#include <stdint.h>

#if defined(_WIN32)
#define VEDOVODIV_CALL __stdcall
#if defined(VEDOVODIV_BUILD) || defined(VEDOVODIV_STATIC)
#define VEDOVODIV_API
#else
#define VEDOVODIV_API __declspec(dllimport)
#endif
#else
#define VEDOVODIV_CALL
#if defined(VEDOVODIV_BUILD)
#define VEDOVODIV_API __attribute__((visibility("default")))
#else
#define VEDOVODIV_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 201: discovers the chassis of (vendor, model) and writes their number. */
VEDOVODIV_API int32_t VEDOVODIV_CALL PXISA_Chassis_GetCount(const char* vendor, const char* model, int32_t* count);

/* Ordinal 202: root bus number rootBusIndex of chassis chassisIndex, from the
 * latest discovery of (vendor, model); writes 0xFFFFFFFF on failure. */
VEDOVODIV_API int32_t VEDOVODIV_CALL PXISA_Chassis_GetPCIRootBusNumber(const char* vendor, const char* model,
                                                                       uint32_t rootBusIndex, uint32_t chassisIndex,
                                                                       uint32_t* rootBusNumber);

/* Ordinal 203: the number of chassis remembered from the latest discovery of
 * (vendor, model), without discovering anything. */
VEDOVODIV_API int32_t VEDOVODIV_CALL QMPXI_Chassis_GetCount_NoCache(const char* vendor, const char* model,
                                                                    int32_t* count);

/* Ordinal 204: rediscovers every installed chassis model. */
VEDOVODIV_API int32_t VEDOVODIV_CALL QMPXI_Chassis_UpdateCache(void);

/* The codes the functions return besides 0: X(name, value, sentence) for
 * each, in order of value within each family. The driver's own table of
 * names and sentences is made from this list. A code that is not here comes
 * from the PCI bridge library. */
#define VEDOVODIV_CODES(X)                                                                                             \
    /* Platform layer. */                                                                                              \
    X(qmapalerr_memoryFull, -52000, "Out of memory.")                                                                  \
    X(qmapalerr_notSupported, -52002, "The operation is not supported.")                                               \
    X(qmapalerr_unavailable, -52003, "The library is not initialised, or a value cannot be used.")                     \
    X(qmapalerr_invalidParameter, -52005, "An argument is missing or out of range, or a library cannot be loaded.")    \
    X(qmapalerr_wrongType, -52006, "The object is of the wrong kind, or was not found.")                               \
    X(qmapalerr_timeout, -52007, "A wait timed out.")                                                                  \
    X(qmapalerr_internalError, -52008, "An unexpected internal failure occurred.")                                     \
    X(qmapalerr_accessDenied, -52009, "Access was denied.")                                                            \
    X(qmapalerr_notReady, -52010, "The device is not ready.")                                                          \
    X(qmapalwarn_pending, 52011, "The operation is still pending.")                                                    \
    X(qmapalerr_endOfFile, -52012, "The end of a file was reached.")                                                   \
    X(qmapalerr_alreadyExists, -52013, "The object already exists.")                                                   \
    X(qmapalerr_bufferTooSmall, -52019, "A buffer is too small.")                                                      \
    X(qmapalerr_deviceRemoved, -52020, "The device has been removed.")                                                 \
    X(qmapalerr_insufficientPower, -52021, "There is not enough power for the operation.")                             \
    X(qmapalerr_busy, -52031, "The resource is busy.")                                                                 \
    /* Hardware description database and INI layers. */                                                                \
    X(qmhwdbwarn_nothingFound, 313300, "Nothing matched, or a directory time could not be read.")                      \
    X(qmhwdberr_memoryException, -313314, "An object could not be created for lack of memory.")                        \
    X(qmhwdberr_emptyPath, -313315, "A path is missing or empty.")                                                     \
    X(qmhwdberr_fileUnreadable, -313316, "A file cannot be found or read.")                                            \
    X(qmhwdberr_fileNotOpen, -313317, "No file is open.")                                                              \
    X(qmhwdberr_readOnly, -313318, "The file is read-only.")                                                           \
    X(qmhwdberr_writeFailed, -313319, "A change or save failed.")                                                      \
    X(qmhwdberr_notFound, -313322, "A section or key is missing.")                                                     \
    X(qmhwdberr_notANumber, -313323, "A value does not read as a number.")                                             \
    X(qmhwdberr_invalidText, -313325, "A text is not valid for its use.")                                              \
    X(qmhwdberr_emptyPattern, -313326, "A search pattern is missing or empty.")                                        \
    X(qmhwdberr_listingFailed, -313327, "A directory cannot be listed.")                                               \
    X(qmhwdberr_internal, -313328, "The device database is missing, or an internal failure occurred.")                 \
    X(qmhwdberr_noDescription, -313331, "No chassis description has that vendor and model.")                           \
    /* PCI bridge layer: the codes of the bridge libraries of this project,  */                                        \
    /* and -313008, the driver's own, for an entry point a library lacks.    */                                        \
    X(qmpcibrderr_bufferTooSmall, -313002, "A buffer is too small; the needed size was reported.")                     \
    X(qmpcibrderr_invalidSession, -313003, "The PCI bridge library's session is not open.")                            \
    X(qmpcibrderr_invalidBridge, -313004, "No bridge of the PCI bridge library has that reference.")                   \
    X(qmpcibrderr_notFound, -313005, "The PCI bridge library found no bridge there.")                                  \
    X(qmpcibrderr_invalidParameter, -313006, "The PCI bridge library was given a null address.")                       \
    X(qmpcibrderr_treeInvalid, -313007, "The PCI bridge library cannot read the PCI tree.")                            \
    X(qmpcibrderr_notBound, -313008, "The PCI bridge library lacks an entry point.")                                   \
    X(qmpcibrderr_unknownAttribute, -313009, "The bridge has no such attribute.")                                      \
    X(qmpcibrderr_readOnly, -313010, "The PCI bridge library changes no hardware.")                                    \
    X(qmpcibrderr_noMemory, -313011, "The PCI bridge library ran out of memory.")                                      \
    X(qmpcibrderr_noBusBehind, -313012, "The bridge is not configured: no bus lies behind it, so it has no root bus.")

/* Each code as a constant of its name: if (code == qmhwdberr_noDescription). */
#define VEDOVODIV_CODE_CONSTANT_(name, value, sentence) name = (value),
enum Vedovodiv_Code
{
    VEDOVODIV_CODES(VEDOVODIV_CODE_CONSTANT_) VEDOVODIV_SUCCESS = 0
};
#undef VEDOVODIV_CODE_CONSTANT_

/* Header-only, so the export table stays the four functions. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define VEDOVODIV_INLINE static inline
#elif defined(__GNUC__)
#define VEDOVODIV_INLINE static __inline__
#elif defined(_MSC_VER)
#define VEDOVODIV_INLINE static __inline
#else
#define VEDOVODIV_INLINE static
#endif

#define VEDOVODIV_NAME_CASE_(name, value, sentence)                                                                    \
    case value:                                                                                                        \
        return #name;
#define VEDOVODIV_SENTENCE_CASE_(name, value, sentence)                                                                \
    case value:                                                                                                        \
        return sentence;

/* The constant's name of a code ("qmhwdberr_noDescription"); a null pointer
 * for 0 and for a code the driver does not define. */
VEDOVODIV_INLINE const char* Vedovodiv_CodeName(int32_t code)
{
    switch (code)
    {
        VEDOVODIV_CODES(VEDOVODIV_NAME_CASE_)
    default:
        break;
    }
    return 0;
}

/* A sentence for people ("No chassis description has that vendor and
 * model."); a null pointer for 0 and for a code the driver does not define. */
VEDOVODIV_INLINE const char* Vedovodiv_CodeSentence(int32_t code)
{
    switch (code)
    {
        VEDOVODIV_CODES(VEDOVODIV_SENTENCE_CASE_)
    default:
        break;
    }
    return 0;
}

#undef VEDOVODIV_NAME_CASE_
#undef VEDOVODIV_SENTENCE_CASE_

#ifdef __cplusplus
}
#endif

#endif /* VEDOVODIV_H */
