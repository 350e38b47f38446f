#include "dispatch/registry.cpp"
