// The charts of the drawing module: pie charts (pie_chart.h) and time-series line charts
// (time_chart.h), rendered into images (image.h) that documents place and PNG files keep.
#pragma once

#include "draw/pie_chart.h"
#include "draw/time_chart.h"
