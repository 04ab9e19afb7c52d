/*
 * A QEMU TCG plugin that counts the guest instructions a program executes
 * under qemu-user, for bench/instructions_emulated: what callgrind counts
 * for the x86-64 builds, for a target valgrind cannot run.
 *
 *   cc -shared -fPIC -O2 -o qemu_count.so bench/qemu_count.c
 *   qemu-aarch64 -L /usr/aarch64-linux-gnu -plugin ./qemu_count.so,out=FILE PROGRAM ARG...
 *
 * At exit it writes "instructions: N" to FILE, or with no out= argument to
 * standard error (not through qemu_plugin_outs, which QEMU 7 shows only
 * with -d plugin).  The count starts at the first instruction of the
 * dynamic loader, as callgrind's does.
 *
 * By default each translated block adds its length when it starts: one
 * inline add per block, and exact as long as no block is left midway,
 * which only a fault or a signal does.  count=insn adds one before each
 * instruction instead: exact always, and slower; on the filter's runs the
 * two agree.
 *
 * The few declarations of QEMU's plugin interface that this uses are
 * written out here, as Debian packages no qemu-plugin.h: those of API
 * version 1, the newest that QEMU 7.2 loads (it refuses 2, and takes 0).
 * The counter is one plain variable: a guest thread is a vCPU, and the
 * filter runs one thread.
 */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;

typedef struct {
    const char *target_name;
    struct {
        int min;
        int cur;
    } version;
    /* more fields follow that this plugin never reads */
} qemu_info_t;

struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_op {
    QEMU_PLUGIN_INLINE_ADD_U64,
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn *insn,
                                                enum qemu_plugin_op op, void *ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t instructions;
static const char *out_path;

static void count_block(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &instructions,
                                             qemu_plugin_tb_n_insns(tb));
}

static void count_each_instruction(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; i++) {
        qemu_plugin_register_vcpu_insn_exec_inline(qemu_plugin_tb_get_insn(tb, i),
                                                   QEMU_PLUGIN_INLINE_ADD_U64, &instructions, 1);
    }
}

static void report(qemu_plugin_id_t id, void *userdata)
{
    (void)id;
    (void)userdata;
    char line[64];
    snprintf(line, sizeof line, "instructions: %" PRIu64 "\n", instructions);
    if (!out_path) {
        fputs(line, stderr);
        return;
    }
    FILE *out = fopen(out_path, "w");
    if (!out || fputs(line, out) == EOF || fclose(out) == EOF) {
        fprintf(stderr, "qemu_count: cannot write %s\n", out_path);
    }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv)
{
    (void)info;
    qemu_plugin_vcpu_tb_trans_cb_t counter = count_block;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "out=", 4) == 0 && argv[i][4] != '\0') {
            out_path = argv[i] + 4;
        } else if (strcmp(argv[i], "count=tb") == 0) {
            counter = count_block;
        } else if (strcmp(argv[i], "count=insn") == 0) {
            counter = count_each_instruction;
        } else {
            fprintf(stderr, "qemu_count: unknown argument '%s' (out=FILE, count=tb|insn)\n",
                    argv[i]);
            return 1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, counter);
    qemu_plugin_register_atexit_cb(id, report, NULL);
    return 0;
}
