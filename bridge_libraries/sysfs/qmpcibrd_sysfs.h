/* The PCI bridge library for Linux over sysfs: its environment variable
 * (see README.md). Its codes are those of bridge_libraries/api/qmpcibrd_codes.h. */
#ifndef QMPCIBRD_SYSFS_H
#define QMPCIBRD_SYSFS_H

#include "bridge_libraries/api/qmpcibrd_codes.h"

/* The directory that stands for /sys; unset or empty means /sys. Read at
 * every OpenSession. */
#define QMPCIBRD_SYSFS_ROOT_VARIABLE "QMPCIBRD_SYSFS_ROOT"

#endif /* QMPCIBRD_SYSFS_H */
