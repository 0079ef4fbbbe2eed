#pragma once
// A call's items in the log: the first few a line each, the rest together on one line, so that
// no call, however many items it carries, pushes the program's other lines out of its log.

#include <log/log.h>
#include <stddef.h>

namespace service_common {

constexpr size_t kItemsLogged = 16;

// logItem(i) logs item i of `count`, for the first kItemsLogged of them; then one line at
// `priority` under `tag` tells of the rest: "<name> <item>: <n> more not logged, [<first>] to
// [<last>]".
template <typename LogItem>
void logItems(int priority, const char* tag, const char* name, const char* item, size_t count,
              LogItem&& logItem) {
    const size_t logged = count < kItemsLogged ? count : kItemsLogged;
    for (size_t i = 0; i < logged; ++i) logItem(i);
    if (logged < count) {
        __android_log_print(priority, tag, "%s %s: %zu more not logged, [%zu] to [%zu]", name, item,
                            count - logged, logged, count - 1);
    }
}

}  // namespace service_common
