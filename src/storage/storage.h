// Storage and USB: hotplug and mounting of disks, disk arrays, the flash
// partition. The registry's operations and the steps other parts call.
#pragma once

// Registry operations.
int start_hotplug_usb();
int start_hotplug_block();
int start_raid();
int fscheck_main(int argc, char **argv);
int start_jffs2();
int stop_jffs2();

// Steps of the hotplug, for the callers that share them.
int mount_partition(const char *device, int disc, const char *part, const char *usb_devpath);
int mount_filesystem(const char *fs, const char *device, const char *mount_point, const char *base);
void run_mount_hooks(const char *mount_point);
void load_fs_modules(const char *fs);
void stop_storage_services();
void start_storage_services();
void remove_disk(const char *path);
// The device-settle wait of the hotplug, in seconds: 11, or less when
// SERVICE_SETTLE_SECONDS gives 0 to 11 (the tests' shorter wait).
int storage_settle_seconds();
