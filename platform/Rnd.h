#pragma once

// The process's one pseudo-random generator, single precision, as the BASIC runtime kept it:
// a 24-bit linear congruential sequence. Its only use is the name of the check report.

// Reseeds from a number, typically secondsSinceMidnight() once at start.
void Randomize(double seconds);

// The next value, in [0, 1): never 1.
float Rnd();

// Seconds since local midnight, with the fraction: the usual seed.
double secondsSinceMidnight();
