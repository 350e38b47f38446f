  #  include "kit/service.h"
