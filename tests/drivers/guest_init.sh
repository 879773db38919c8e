#!/bin/busybox sh
# The guest's first process: loads the modules, mounts this machine's root read-only over 9p
# with fresh proc, sys, dev and scratch folders of the guest's own, and runs the lane's agent
# there on the console. The lane's share (/results) says which folders to keep visible under
# the scratch folders and how to start the agent (guest.env). Ending ends the guest.
/bin/busybox mkdir -p /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
fail() {
    echo "guest-init: $*"
    exit 1
}
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
dmesg -n 1
while read -r module arguments; do
    insmod "/lib/modules/$module.ko" $arguments || fail "insmod $module failed"
done </lib/modules/order
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 shared /results || fail "the lane's share did not mount"
. /results/guest.env || fail "no /results/guest.env"
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /host ||
    fail "the host's root did not mount"

# The folders the lane runs from, kept aside before scratch folders cover them.
i=0
for dir in $KEEP; do
    mkdir -p "/keep/$i" && mount --bind "/host$dir" "/keep/$i" || fail "cannot keep $dir"
    i=$((i + 1))
done
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t configfs configfs /host/sys/kernel/config || fail "configfs did not mount"
mount -t debugfs debugfs /host/sys/kernel/debug || fail "debugfs did not mount"
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts -o ptmxmode=0666 devpts /host/dev/pts
for dir in /tmp /run /root /dev/shm; do
    mount -t tmpfs -o mode=1777 tmpfs "/host$dir" || fail "no tmpfs on $dir"
done
i=0
for dir in $KEEP; do
    mkdir -p "/host$dir" 2>/dev/null
    mount --bind "/keep/$i" "/host$dir" || fail "cannot put $dir back"
    i=$((i + 1))
done
mkdir -p /host/run/results
mount --bind /results /host/run/results || fail "cannot share the results"
echo "guest-init: ready $(cut -d" " -f1 /proc/uptime) s after the kernel started; starting the agent"
exec chroot /host /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root $AGENT
