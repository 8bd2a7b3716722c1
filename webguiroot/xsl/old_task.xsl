<?xml version="1.0" encoding="UTF-8"?>
<!-- The task page for controllers of the older interface levels: the same
     page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="task.xsl"/>
</xsl:stylesheet>
