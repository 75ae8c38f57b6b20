#include "rule.h"

rule::rule(float max_co2, float max_temp, float min_temp, float max_noise, QTime start, QTime stop)
    : start(start)
    , stop(stop)
    , max_co2(max_co2)
    , max_temp(max_temp)
    , min_temp(min_temp)
    , max_noise(max_noise)
{
}
