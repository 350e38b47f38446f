#!/bin/bash
# A set-up that does nothing: the sandbox's own test of --setup uses it.
echo none > /sandbox/setup.log
