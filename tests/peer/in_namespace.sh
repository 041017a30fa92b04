#!/bin/sh
# Runs a command inside a fresh network namespace (made by `unshare --net`):
# loopback up, and the veth pair 10.200.0.1/24 (default route) and 10.200.1.1/24.
set -e
ip link set lo up
ip link add br-peer0 type veth peer name br-peer1
ip addr add 10.200.0.1/24 dev br-peer0
ip addr add 10.200.1.1/24 dev br-peer1
ip link set br-peer0 up
ip link set br-peer1 up
ip route add default dev br-peer0
export BR_PEER_VETH=1
exec "$@"
