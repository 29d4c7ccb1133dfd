/* The codes a PCI bridge library answers with besides 0, in the driver's code
 * space, and the attribute this project's libraries add: the one list of
 * them, part of the contract of qmpcibrd_api.h. The bridge libraries of this
 * project (the simulator and the Linux library over sysfs) take them from
 * here; the driver's error table, the public header's list, names each one
 * too, and platform/errorcodes.h fails to compile where the two differ, so a
 * code means the same on either side. docs/bridge-libraries.md ("Codes") is
 * the one document of them: what each library answers each one for. */
#ifndef QMPCIBRD_CODES_H
#define QMPCIBRD_CODES_H

#define QMPCIBRD_BUFFER_TOO_SMALL (-313002)  /* the needed count or size was written */
#define QMPCIBRD_INVALID_SESSION (-313003)   /* the session is not open */
#define QMPCIBRD_INVALID_BRIDGE (-313004)    /* no bridge has that reference */
#define QMPCIBRD_NOT_FOUND (-313005)         /* no bridge at that address, slot path or bus; no parent */
#define QMPCIBRD_INVALID_PARAMETER (-313006) /* a required address is null */
#define QMPCIBRD_TREE_INVALID (-313007)      /* the tree's source is unreadable or malformed (OpenSession) */
#define QMPCIBRD_UNKNOWN_ATTRIBUTE (-313009) /* the bridge has no such attribute */
#define QMPCIBRD_READ_ONLY (-313010)         /* the library changes no hardware: the call is refused */
#define QMPCIBRD_NO_MEMORY (-313011)         /* the library ran out of memory */
/* The root bus attribute of a bridge with no bus behind it: its secondary bus
 * is not configured (firmware ran out of bus numbers, or the port is
 * disabled). Discovery counts such a bridge as absent; any other failure of
 * the read fails the discovery. */
#define QMPCIBRD_NO_BUS_BEHIND (-313012)
/* -313008 is no library's: the driver's binding records it for an entry point
 * the library lacks. */

/* An attribute both libraries answer beside the root bus number that
 * discovery reads: the bus behind the bridge (numbered domain * 256 + bus),
 * for tools that show the tree. */
#define QMPCIBRD_ATTRIBUTE_SECONDARY_BUS_NUMBER 0x20000301u

#endif /* QMPCIBRD_CODES_H */
