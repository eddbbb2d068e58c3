#pragma once
// TODO(settings): the profile-file layer
