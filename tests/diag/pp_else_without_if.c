/* The #else has no open #if; spaces around the # still leave it a directive. */
int x;
  #  else
