// gpio <poll | enable | disable | init> <pin>: the pin tool for scripts.
#pragma once

int gpio_main(int argc, char **argv);
