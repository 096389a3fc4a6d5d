#include "state.h"

namespace volmik {

int32_t COM = 0;
int32_t HARD = 0;
int32_t READLENGTH = 14;
int32_t READTIME = 30;
int32_t DMCOM[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int32_t DMOUT[8] = {30, 30, 30, 30, 30, 30, 30, 30};
int32_t DMLEN[8] = {14, 14, 14, 14, 14, 14, 14, 14};
uint32_t T0 = 0;
char PROGSAVE_NAME[256] = {};
char PROGLOAD_NAME[256] = {};

}  // namespace volmik
