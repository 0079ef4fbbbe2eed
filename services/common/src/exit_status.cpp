/*
 * Folds a status code into an exit status: -32 gives 224, 256 gives 1.
 */
#include <service_common/exit_status.h>

int serviceExitStatus(int32_t status) {
    if (status == 0) return 0;
    int low = static_cast<int>(static_cast<uint32_t>(status) & 0xffu);
    return low != 0 ? low : 1;
}
