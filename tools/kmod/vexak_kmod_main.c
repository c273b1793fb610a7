// Test-only module entry around the kernel-ready object: refers to the driver entry so that the whole
// object is linked and checked. It is built, never loaded, and never shipped.
#include <linux/init.h>
#include <linux/module.h>

struct nQOKAL200_tDriverOperations;
int nQOAPAL200_driverEntry(struct nQOKAL200_tDriverOperations *operations);

static int (*volatile vexak_entry)(struct nQOKAL200_tDriverOperations *) = nQOAPAL200_driverEntry;

static int __init vexak_kmod_init(void)
{
	return vexak_entry != NULL ? 0 : -ENODEV;
}

static void __exit vexak_kmod_exit(void)
{
}

module_init(vexak_kmod_init);
module_exit(vexak_kmod_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("vexak kernel-ready object link check (test only)");
