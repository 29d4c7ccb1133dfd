/* The simulated PCI bridge library: its environment variables and the codes
 * it answers with besides 0 and -313002 (see README.md). */
#ifndef QMPCIBRD_SIM_H
#define QMPCIBRD_SIM_H

/* Names the topology file; unset or empty means an empty PCI tree. */
#define QMPCIBRD_SIM_TOPOLOGY_VARIABLE "QMPCIBRD_SIM_TOPOLOGY"
/* Names the call log, appended to; unset or empty means no log. */
#define QMPCIBRD_SIM_LOG_VARIABLE "QMPCIBRD_SIM_LOG"

#define QMPCIBRD_SIM_BUFFER_TOO_SMALL (-313002)   /* the needed count or size was written */
#define QMPCIBRD_SIM_INVALID_SESSION (-313003)    /* the session is not open */
#define QMPCIBRD_SIM_INVALID_BRIDGE (-313004)     /* no bridge has that reference */
#define QMPCIBRD_SIM_NOT_FOUND (-313005)          /* no bridge at that address, slot path or bus */
#define QMPCIBRD_SIM_INVALID_PARAMETER (-313006)  /* a required address is null */
#define QMPCIBRD_SIM_TOPOLOGY_INVALID (-313007)   /* the topology file is unreadable or malformed */
#define QMPCIBRD_SIM_UNKNOWN_ATTRIBUTE (-313009)  /* the bridge has no such attribute */

#endif /* QMPCIBRD_SIM_H */
