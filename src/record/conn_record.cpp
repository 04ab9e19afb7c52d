// What the record does out of line: the checks of a build with assertions.

#include "record/conn_record.h"

#include "kernels/portable.h"

bool conn_record_fits_line(const conn_record* record) {
    const std::size_t length = record->length;
    const std::size_t empty_limit = length > tokenized_bytes ? length : tokenized_bytes;
    const char* last_end = record->line;
    for (std::size_t k = 0; k < conn_token_count; ++k) {
        const conn_token token = conn_record_token<portable_kernel>(record, k);
        const std::size_t start = static_cast<std::size_t>(token.text - record->line);
        if (token.length == 0 ? start > empty_limit
                              : token.text < last_end || start + token.length > length) {
            return false;
        }
        last_end = token.length == 0 ? last_end : token.text + token.length;
    }
    return true;
}
