/*
 * Gives the whole process to run() with an unadjusted package.
 */
#include "lib.hpp"

int main() { kestrix::run(); }
