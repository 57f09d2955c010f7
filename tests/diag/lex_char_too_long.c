/* Two characters stand between the single quotes, one more than a plain character constant holds. */
int c = 'ab';
