/* The simulated PCI bridge library: its environment variables, and its names
 * for the codes of bridge_libraries/api/qmpcibrd_codes.h it answers with besides 0
 * (see README.md). */
#ifndef QMPCIBRD_SIM_H
#define QMPCIBRD_SIM_H

#include "bridge_libraries/api/qmpcibrd_codes.h"

/* Names the topology file; unset or empty means an empty PCI tree. */
#define QMPCIBRD_SIM_TOPOLOGY_VARIABLE "QMPCIBRD_SIM_TOPOLOGY"
/* Names the call log, appended to; unset or empty means no log. */
#define QMPCIBRD_SIM_LOG_VARIABLE "QMPCIBRD_SIM_LOG"

#define QMPCIBRD_SIM_BUFFER_TOO_SMALL QMPCIBRD_BUFFER_TOO_SMALL
#define QMPCIBRD_SIM_INVALID_SESSION QMPCIBRD_INVALID_SESSION
#define QMPCIBRD_SIM_INVALID_BRIDGE QMPCIBRD_INVALID_BRIDGE
#define QMPCIBRD_SIM_NOT_FOUND QMPCIBRD_NOT_FOUND
#define QMPCIBRD_SIM_INVALID_PARAMETER QMPCIBRD_INVALID_PARAMETER
#define QMPCIBRD_SIM_TOPOLOGY_INVALID QMPCIBRD_TREE_INVALID
#define QMPCIBRD_SIM_UNKNOWN_ATTRIBUTE QMPCIBRD_UNKNOWN_ATTRIBUTE
#define QMPCIBRD_SIM_NO_BUS_BEHIND QMPCIBRD_NO_BUS_BEHIND

#endif /* QMPCIBRD_SIM_H */
